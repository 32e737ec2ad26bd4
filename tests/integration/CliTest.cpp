// SPDX-License-Identifier: Apache-2.0
// The kestrune CLI as a shell user runs it: output and exit status.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Escaped.h"

namespace {

struct CliRun {
  int status = -1;
  std::vector<std::string> lines;  // standard output
};

CliRun Kestrune(const std::string& args) {
  CliRun run;
  FILE* out = popen((std::string(KESTRUNE_CLI_PATH) + " " + args + " 2>/dev/null").c_str(), "r");
  if (!out) return run;
  std::string line;
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
    } else {
      run.lines.push_back(line);
      line.clear();
    }
  }
  const int raw = pclose(out);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// Drops the leading wall-clock time of a readable line or a JSON line.
std::string WithoutTime(const std::string& line) {
  if (line.starts_with("{\"time\":")) return std::string("{").append(line, line.find(',') + 1);
  return line.substr(line.find("  ") + 2);
}

const std::string kScenario = std::string(KESTRUNE_TEST_SCENARIOS) + "/two-calls.txt";

TEST(Cli, SimulateShowsEachEventOnAReadableLine) {
  CliRun run = Kestrune("simulate " + kScenario + " --duration 4");
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> shown;
  for (const std::string& line : run.lines) shown.push_back(WithoutTime(line));
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "box 1          box-connected  [virtual box]",
                       "box 1  line 2  ring #1  [virtual box]",
                       "box 1  line 2  caller-id  0211234567 (11234567)  \"Sara Ahmadi\"  [virtual box]",
                       "box 1  line 2  hook-off  [virtual box]",
                       // Data without a number is no caller ID the classic codes
                       // know; the reasons travel beside the record.
                       "box 1          undecoded-caller-id  number private  name unavailable  [virtual box]",
                       "box 1  line 1  missed-call  [virtual box]",
                       "box 1  line 1  dial  0912  [virtual box]",
                       "box 1          box-disconnected  [virtual box]",
                   }));
}

TEST(Cli, SimulateWritesJsonLines) {
  CliRun run = Kestrune("simulate " + kScenario + " --json --duration 4");
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 8u);
  EXPECT_EQ(WithoutTime(run.lines[2]),
            R"({"event":"caller-id","code":2,"device":1,"line":2,"number":"0211234567",)"
            R"("number_standard":"11234567","name":"Sara Ahmadi","date":"12-13 15:30",)"
            R"("checksum":"valid","raw":"0201020a08303231313233343536373131323334353637",)"
            R"("virtual":true})");
  EXPECT_EQ(WithoutTime(run.lines[4]),
            R"({"event":"undecoded-caller-id","code":30,"device":1,"number_absent":"private",)"
            R"("name_absent":"unavailable","date":"12-13 15:31","checksum":"valid",)"
            R"("raw":"1e0180100108313231333135333104015008014f29","virtual":true})");
}

struct StatusCase {
  const char* args;
  int status;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << "kestrune " << c.args << " -> " << c.status;
}

class CliStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(CliStatus, TellsTheShellWhatHappened) {
  EXPECT_EQ(Kestrune(GetParam().args).status, GetParam().status) << GetParam().args;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliStatus,
    ::testing::Values(StatusCase{"", 2}, StatusCase{"fly", 2}, StatusCase{"monitor --help", 0},
                      StatusCase{"normalise", 2}, StatusCase{"firmware --device 0", 2},
                      StatusCase{"simulate /nonexistent/scenario.txt", 1},
                      StatusCase{"settings set 0g", 2}, StatusCase{"monitor --colour", 2},
                      StatusCase{"normalise 09121234567", 0},
                      // Arguments are checked before a box is looked for.
                      StatusCase{"settings set ''", 2}, StatusCase{"relay send ''", 2},
                      StatusCase{"device-number 256", 2}, StatusCase{"device-number -1", 2},
                      StatusCase{"device-number 99999999999999999999", 2},
                      // No scenario: told, never read.
                      StatusCase{"simulate /", 1}, StatusCase{"simulate /dev/zero", 1}),
    [](const auto& info) { return kestrune::testing::CaseName(info.param.args); });

// An action's help is its own: its usage and its options, not its command's.
TEST(Cli, EachActionHasItsOwnHelp) {
  const struct {
    const char* args;
    const char* usage;
    const char* option;  // one of its options, shown
    const char* other;   // an option of the command that the action does not take
  } cases[] = {
      {"calls backup --help", "usage: kestrune calls backup FILE", "--db PATH", "--retention-days"},
      {"calls prune -h", "usage: kestrune calls prune", "--retention-days N", "--unreturned"},
      {"help contacts import", "usage: kestrune contacts import FILE", "--dry-run", "--org"},
      {"contacts add Sara 0912 --help", "usage: kestrune contacts add NAME", "--org TEXT", "--csv"},
      {"relay listen --help", "usage: kestrune relay listen", "--allow LIST", "--once"},
  };
  for (const auto& c : cases) {
    CliRun run = Kestrune(c.args);
    EXPECT_EQ(run.status, 0) << c.args;
    ASSERT_FALSE(run.lines.empty()) << c.args;
    EXPECT_TRUE(run.lines[0].starts_with(c.usage)) << c.args << ": " << run.lines[0];
    std::string all;
    for (const std::string& line : run.lines) all += line + "\n";
    EXPECT_NE(all.find(c.option), std::string::npos) << c.args << ":\n" << all;
    EXPECT_EQ(all.find(c.other), std::string::npos) << c.args << ":\n" << all;
  }
  // Without an action, or with one the command does not have, the command's help.
  for (const char* args : {"calls --help", "calls fly --help"}) {
    CliRun run = Kestrune(args);
    EXPECT_EQ(run.status, 0) << args;
    std::string all;
    for (const std::string& line : run.lines) all += line + "\n";
    EXPECT_NE(all.find("Lists the call log"), std::string::npos) << args << ":\n" << all;
  }
}

// A box that is not there, and one that is but does not answer, each with
// its own status.
TEST(Cli, BoxCommandsTellNoBoxFromNoAnswer) {
  unsetenv("KESTRUNE_SIMULATOR");
  EXPECT_EQ(Kestrune("firmware --device 100").status, 3);
  const std::string scenario = std::filesystem::temp_directory_path() /
                               ("kestrune-silent-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(scenario) << "plug office usb-office-box\nsilent office\nwait 60s\n";
  setenv("KESTRUNE_SIMULATOR", scenario.c_str(), 1);
  for (const char* command : {"firmware", "line-status", "settings get"})
    EXPECT_EQ(Kestrune(command).status, 4) << command;
  unsetenv("KESTRUNE_SIMULATOR");
  std::filesystem::remove(scenario);
}

TEST(Cli, SimulateNamesTheFileAndTheReasonItCannotBeUsed) {
  FILE* out = popen((std::string(KESTRUNE_CLI_PATH) + " simulate / 2>&1").c_str(), "r");
  ASSERT_NE(out, nullptr);
  char text[512] = "";
  const std::size_t n = std::fread(text, 1, sizeof text - 1, out);
  pclose(out);
  EXPECT_EQ(std::string(text, n), "kestrune: /: is a directory, not a scenario file\n");
}

// Under systemd standard error is the journal's stream (JOURNAL_STREAM names
// it): every command reports through the log, whose lines then carry their
// priorities.
TEST(Cli, ArchiveReportsThroughTheLog) {
  char name[] = "/tmp/kestrune-journal-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string file = name;
  const std::string command = "JOURNAL_STREAM=$(stat -c %d:%i " + file + ") " + KESTRUNE_CLI_PATH +
                              " archive --config " + file + ".missing 2>>" + file;
  EXPECT_NE(std::system(command.c_str()), 0);
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  std::remove(name);
  EXPECT_EQ(line.rfind("<3>", 0), 0u) << line;  // an error
  EXPECT_NE(line.find(file + ".missing: no such file"), std::string::npos) << line;
}

TEST(Cli, RelayListenOnATakenPortFailsWithTheReason) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));

  FILE* out = popen((std::string(KESTRUNE_CLI_PATH) + " relay listen --duration 30 --port " + port +
                     " 2>&1")
                        .c_str(),
                    "r");
  ASSERT_NE(out, nullptr);
  char text[512] = "";
  const std::size_t n = std::fread(text, 1, sizeof text - 1, out);
  const int raw = pclose(out);
  close(holder);
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
  EXPECT_NE(std::string(text, n).find("cannot listen for relayed events on port " + port + ": "),
            std::string::npos)
      << text;
}

// The TCP ports a process listens on, from its sockets and the system's table.
std::set<std::string> ListeningSocketInodes(pid_t pid) {
  std::set<std::string> own;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : std::filesystem::directory_iterator(fds)) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.starts_with("socket:[")) own.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::string> listening;
  // The tables of the process's own network namespace.
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state == "0A" && own.contains(inode)) listening.insert(inode);
    }
  }
  return listening;
}

// Whether this machine's relay port is free, so that a library would listen there.
bool RelayPortIsFree() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9022);
  const bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return free;
}

// The words in front of a command that run it in a network namespace of its
// own, where the relay port is free whatever this machine runs; empty where
// none can be made.
std::vector<std::string> OwnNetwork() {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"unshare", "--net"}, {"unshare", "--net", "--map-root-user"}}) {
    std::string probe;
    for (const std::string& word : words) probe += word + " ";
    if (std::system((probe + "true 2>/dev/null").c_str()) == 0) return words;
  }
  return {};
}

TEST(Cli, OnlyRelayListenListensForRelayedEvents) {
  std::vector<std::string> command = OwnNetwork();
  // Where the library could not listen, not listening would prove nothing.
  ASSERT_TRUE(!command.empty() || RelayPortIsFree())
      << "no network namespace can be made here, and another program holds the relay port 9022";
  for (const char* word : {KESTRUNE_CLI_PATH, "simulate", kScenario.c_str(), "--duration", "3"})
    command.push_back(word);
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    std::freopen("/dev/null", "w", stderr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(output[1]);
  // The first event shown: the library has started, and would listen by now.
  char c = 0;
  while (read(output[0], &c, 1) == 1 && c != '\n') {
  }
  EXPECT_EQ(c, '\n');
  EXPECT_TRUE(ListeningSocketInodes(child).empty());
  close(output[0]);
  int raw = 0;
  waitpid(child, &raw, 0);
}

TEST(Cli, NormalisePrintsTheStandardForm) {
  struct Case {
    std::string number;
    int status;
    std::string line;
  };
  // A number without a standard form prints nothing (the reason goes to the log).
  for (const Case& c : {Case{"'+98 912 123 4567'", 0, "09121234567"},
                        Case{"۰۲۱-۸۸۸۸۱۲۳۴", 0, "88881234"},          // Persian digits
                        Case{"'٠٩١٢ ١٢٣ ٤٥٦٧'", 0, "09121234567"},  // Arabic-Indic
                        Case{"'no digits'", 1, ""}, Case{"12", 1, ""}}) {
    CliRun run = Kestrune("normalise " + c.number);
    EXPECT_EQ(run.status, c.status) << c.number;
    EXPECT_EQ(run.lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
        << c.number;
  }
}

}  // namespace
