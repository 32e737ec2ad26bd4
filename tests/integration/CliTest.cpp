// The kestrune CLI as a shell user runs it: output and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <ostream>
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
                      StatusCase{"normalise 09121234567", 0}),
    [](const auto& info) { return kestrune::testing::CaseName(info.param.args); });

TEST(Cli, NormalisePrintsTheStandardForm) {
  CliRun run = Kestrune("normalise '+98 912 123 4567'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines, std::vector<std::string>{"09121234567"});
}

}  // namespace
