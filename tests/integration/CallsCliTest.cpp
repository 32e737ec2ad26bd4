// SPDX-License-Identifier: Apache-2.0
// The calls of each scenario in scenarios/, as `kestrune simulate FILE --db X`
// records them and `kestrune calls --db X --json` lists them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "calls/CallJson.h"
#include "calls/CallLog.h"
#include "calls/CallLogBackup.h"

namespace kestrune::calls {
namespace {

struct CliRun {
  int status = -1;
  std::vector<std::string> lines;
};

// env: NAME=VALUE words for env(1) in front of the tool, or empty.
CliRun Kestrune(const std::string& args, const std::string& env = "") {
  CliRun run;
  const std::string command = (env.empty() ? "" : "env " + env + " ") +
                              std::string(KESTRUNE_CLI_PATH) + " " + args + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return run;
  char buffer[8192];
  while (std::fgets(buffer, sizeof buffer, out)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    run.lines.push_back(line);
  }
  const int raw = pclose(out);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

class TempDb {
 public:
  TempDb() {
    char name[] = "/tmp/calls-cli-XXXXXX";
    dir_ = mkdtemp(name);
  }
  ~TempDb() { std::filesystem::remove_all(dir_); }
  std::string Path() const { return dir_ + "/calls.db"; }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

struct Expected {
  int line;
  Direction direction;
  CallResult result;
  int rings;
  std::string number, name;
  bool waiting = false;
  std::string dialled = "";
  std::string absence = "";
};

struct ScenarioCase {
  std::string file;
  int seconds;                   // how long to play it
  std::vector<Expected> calls;   // newest first
};
std::ostream& operator<<(std::ostream& os, const ScenarioCase& c) { return os << c.file; }

constexpr auto In = Direction::In;
constexpr auto Out = Direction::Out;

std::vector<Call> Listed(const std::string& db) {
  const CliRun run = Kestrune("calls --db " + db + " --json");
  EXPECT_EQ(run.status, 0);
  std::vector<Call> calls;
  for (const std::string& line : run.lines) calls.push_back(CallFromJson(nlohmann::json::parse(line)));
  return calls;
}

void ExpectCalls(const std::vector<Call>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i) + " " + ToJson(got[i]).dump());
    EXPECT_EQ(got[i].box, "usb-office-box");
    EXPECT_TRUE(got[i].virtualBox);
    EXPECT_EQ(got[i].line, want[i].line);
    EXPECT_EQ(got[i].direction, want[i].direction);
    EXPECT_EQ(ToText(got[i].result), ToText(want[i].result));
    EXPECT_EQ(got[i].rings, want[i].rings);
    EXPECT_EQ(got[i].number, want[i].number);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].waiting, want[i].waiting);
    EXPECT_EQ(got[i].dialled, want[i].dialled);
    EXPECT_EQ(got[i].absence, want[i].absence);
    EXPECT_FALSE(got[i].Open());
  }
}

class ScenarioCalls : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(ScenarioCalls, AreRecordedAndListed) {
  TempDb db;
  const CliRun played = Kestrune("simulate " + std::string(KESTRUNE_SCENARIOS) + "/" +
                              GetParam().file + " --db " + db.Path() + " --duration " +
                              std::to_string(GetParam().seconds));
  ASSERT_EQ(played.status, 0);
  ExpectCalls(Listed(db.Path()), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ScenarioCalls,
    ::testing::Values(
        ScenarioCase{"missed-call.txt",
                     18,
                     {{2, In, CallResult::Missed, 2, "02144556677", ""},
                      {1, In, CallResult::Missed, 2, "09121234567", "Sara Ahmadi"}}},
        ScenarioCase{"outgoing-call.txt",
                     8,
                     {{2, Out, CallResult::Outgoing, 0, "", "", false, "02188881234"}}},
        ScenarioCase{"call-waiting.txt",
                     10,
                     {{1, In, CallResult::Missed, 0, "09357778899", "Reza Karimi", true},
                      {1, In, CallResult::Answered, 1, "09121234567", "Sara Ahmadi"}}},
        ScenarioCase{"box-pulled-mid-call.txt",
                     8,
                     {{2, In, CallResult::Interrupted, 1, "", ""},
                      {1, In, CallResult::Interrupted, 1, "09121234567", "Sara Ahmadi"}}},
        ScenarioCase{"callerid-before-ring.txt",
                     9,
                     {{1, In, CallResult::Answered, 1, "00989351112233", ""}}}),
    [](const auto& info) {
      std::string name = info.param.file.substr(0, info.param.file.find('.'));
      std::erase(name, '-');
      return name;
    });

TEST(CallsCli, FiltersCsvAndRefusals) {
  TempDb db;
  ASSERT_EQ(Kestrune("simulate " + std::string(KESTRUNE_SCENARIOS) + "/missed-call.txt --db " +
                     db.Path() + " --duration 18")
                .status,
            0);
  CliRun csv = Kestrune("calls --db " + db.Path() + " --csv --line 1");
  EXPECT_EQ(csv.status, 0);
  ASSERT_EQ(csv.lines.size(), 2u);
  EXPECT_EQ(csv.lines[0].rfind("id,box,slot,line,", 0), 0u);
  EXPECT_NE(csv.lines[1].find(",Sara Ahmadi,"), std::string::npos) << csv.lines[1];

  EXPECT_EQ(Kestrune("calls --db " + db.Path() + " --json --number '+98 21 4455 6677'").lines.size(), 1u);
  // Its last 8 digits are another number's (a local one), not its own.
  EXPECT_EQ(Kestrune("calls --db " + db.Path() + " --json --number 44556677").lines.size(), 0u);
  EXPECT_EQ(Kestrune("calls --db " + db.Path() + " --json --result answered").lines.size(), 0u);
  EXPECT_EQ(Kestrune("calls --db " + db.Path() + " --json --since 2000-01-01 --limit 1").lines.size(), 1u);
  EXPECT_EQ(Kestrune("calls --db " + db.Path() + " --result maybe").status, 2);
  // Each direction lists the calls of that direction, and only those.
  for (const std::string direction : {"in", "out"}) {
    size_t expected = 0;
    for (const std::string& line : Kestrune("calls --db " + db.Path() + " --json").lines)
      expected += line.find("\"direction\":\"" + direction + "\"") != std::string::npos;
    const CliRun listed = Kestrune("calls --db " + db.Path() + " --json --direction " + direction);
    EXPECT_EQ(listed.lines.size(), expected) << direction;
    for (const std::string& line : listed.lines)
      EXPECT_NE(line.find("\"direction\":\"" + direction + "\""), std::string::npos) << line;
  }
  EXPECT_EQ(Kestrune("calls --db " + db.Path() + " --direction up").status, 2);

  const CliRun foreign = Kestrune("calls --db " + std::string(KESTRUNE_SCENARIOS) + "/demo.txt");
  EXPECT_EQ(foreign.status, 1);
  ASSERT_FALSE(foreign.lines.empty());
  EXPECT_NE(foreign.lines[0].find("not a call log"), std::string::npos) << foreign.lines[0];
  EXPECT_EQ(Kestrune("calls --db " + db.Path() + ".missing").status, 1);
  EXPECT_EQ(Kestrune("simulate " + std::string(KESTRUNE_SCENARIOS) + "/outgoing-call.txt --db " +
                     std::string(KESTRUNE_SCENARIOS) + "/demo.txt --duration 1")
                .status,
            1);
}

// Names and numbers come from the phone line and can be forged: their control
// characters (C0, DEL and C1) reach the terminal escaped, from the log and live.
TEST(CallsCli, ShowsCallerTextsWithTheirControlCharactersEscaped) {
  TempDb db;
  Call forged;
  forged.id = "019b1a2b-3c4d-7e5f-8a6b-7c8d9e0f1a2b";
  forged.box = "usb-office-box";
  forged.line = 1;
  forged.number = "0912\x07";
  forged.name = "Sara\x1b]0;owned\x07\x1b[2J\xc2\x9b" "31m";
  forged.startedAt = 1765656903123;
  forged.endedAt = 1765656911999;
  forged.result = CallResult::Missed;
  forged.update = 2;
  CallLog(db.Path()).Store(forged);
  const CliRun listed = Kestrune("calls --db " + db.Path());
  EXPECT_EQ(listed.status, 0);
  ASSERT_EQ(listed.lines.size(), 1u);
  EXPECT_NE(listed.lines[0].find("  0912\\x07  \"Sara\\x1b]0;owned\\x07\\x1b[2J\\u009b31m\""),
            std::string::npos)
      << listed.lines[0];

  const std::string scenario = db.Path() + ".txt";
  std::ofstream(scenario) << "plug office usb-office-box\nwait 500ms\nring office 1\nwait 500ms\n"
                             "callerid office 1 mdmf number=0912 name=\"Sara\xc2\x9b" "31m\"\nwait 1s\n";
  const CliRun live = Kestrune("simulate " + scenario + " --calls --duration 3");
  EXPECT_EQ(live.status, 0);
  bool shown = false;
  for (const std::string& line : live.lines) {
    EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
    // The box's Latin-1 byte 0x9b is the C1 control U+009B.
    shown = shown || line.find("\\u009b31m\"") != std::string::npos;
  }
  EXPECT_TRUE(shown);
}

TEST(CallsCli, OptionsTakeTheirValuesWithOrWithoutEquals) {
  TempDb db;
  ASSERT_EQ(Kestrune("simulate " + std::string(KESTRUNE_SCENARIOS) + "/missed-call.txt --db=" +
                     db.Path() + " --duration=18")
                .status,
            0);
  struct Case {
    std::string args;
    int status;
    std::size_t lines;
  };
  const std::string path = db.Path();
  for (const Case& c : {
           Case{"calls --db=" + path + " --json --number=021-44556677", 0, 1},
           Case{"calls --json --db " + path + " --number ۰۲۱۴۴۵۵۶۶۷۷", 0, 1},
           Case{"calls --db=" + path + " --json --since=2000-01-01T00:00+03:30", 0, 2},
           Case{"calls --db=" + path + " --json --until=2000-01-01", 0, 0},
           Case{"calls --db=" + path + " --limit=0", 2, 0},
       }) {
    const CliRun run = Kestrune(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    if (c.status == 0) {
      EXPECT_EQ(run.lines.size(), c.lines) << c.args;
    }
  }
}

Call EndedCall(const std::string& id, int64_t startedAt) {
  Call c;
  c.id = id;
  c.box = "usb-office-box";
  c.line = 1;
  c.number = "09121234567";
  c.startedAt = startedAt;
  c.endedAt = startedAt + 9000;
  c.result = CallResult::Missed;
  c.update = 2;
  return c;
}

int64_t NowMs() { return int64_t(std::time(nullptr)) * 1000; }

// Times as the user's zone reads them, with the offset that says so; the
// bounds are read in the same zone, today and yesterday too, and a range that
// ends before it starts is refused.
TEST(CallsCli, ShowsAndFiltersTimesInTheLocalZone) {
  TempDb db;
  {
    CallLog log(db.Path());
    log.Store(EndedCall("019b1a2b-3c4d-7e5f-8a6b-7c8d9e0f1a2b", 1765656903123));  // 20:15:03Z
    log.Store(EndedCall("019b1a2b-3c4d-7e5f-8a6b-7c8d9e0f1a2c", NowMs() - 1000));
  }
  const std::string tehran = "TZ=:Asia/Tehran";
  struct Case {
    std::string args;
    int status;
    std::vector<std::string> starts;  // each line's first characters, newest first
  };
  for (const Case& c : {
           Case{"--since 2025-12-13 --until 2025-12-14", 0, {"2025-12-13 23:45:03+03:30  line 1"}},
           Case{"--since 2025-12-13 --until 2025-12-14 --utc", 0, {"2025-12-13 20:15:03Z  line 1"}},
           // 23:45 Tehran time is still the 13th there, the 13th's evening in UTC
           Case{"--since '2025-12-13 23:45:03' --until '2025-12-13 23:45:04'", 0, {"2025-12-13 23:45:03+03:30"}},
           Case{"--since '2025-12-13 23:45:03+03:30' --until 2025-12-14T00:00", 0, {"2025-12-13 23:45:03"}},
           Case{"--since today", 0, {"20"}},
           Case{"--since yesterday", 0, {"20"}},
           Case{"--until today --since 2025-01-01", 0, {"2025-12-13 23:45:03+03:30"}},
           Case{"--since 2025-12-14 --until 2025-12-13", 2, {}},
           Case{"--since 2025-12-13 --until 2025-12-13", 2, {}},
           Case{"--since tomorrow", 2, {}},
       }) {
    const CliRun run = Kestrune("calls --db " + db.Path() + " " + c.args, tehran);
    EXPECT_EQ(run.status, c.status) << c.args;
    if (c.status != 0) continue;
    ASSERT_EQ(run.lines.size(), c.starts.size()) << c.args;
    for (size_t i = 0; i < c.starts.size(); ++i)
      EXPECT_EQ(run.lines[i].rfind(c.starts[i], 0), 0u) << c.args << ": " << run.lines[i];
  }
}

// A user without a log of their own reads the one the system service keeps,
// as its configuration names it, and is told which it read.
TEST(CallsCli, ReadsTheServicesLogWhenTheUserHasNone) {
  TempDb home, service;
  CallLog(service.Path()).Store(EndedCall("019b1a2b-3c4d-7e5f-8a6b-7c8d9e0f1a2b", 1765656903123));
  const std::string config = service.Dir() + "/kestrune.toml";
  std::ofstream(config) << "db = \"" << service.Path() << "\"\n";
  const std::string env = "XDG_STATE_HOME=" + home.Dir() + " KESTRUNE_SERVICE_CONFIG=" + config;

  const CliRun listed = Kestrune("calls --json", env);
  EXPECT_EQ(listed.status, 0);
  ASSERT_EQ(listed.lines.size(), 2u);
  EXPECT_NE(listed.lines[0].find("reading the service's call log " + service.Path()), std::string::npos)
      << listed.lines[0];
  EXPECT_EQ(CallFromJson(nlohmann::json::parse(listed.lines[1])).startedAt, 1765656903123);

  EXPECT_EQ(Kestrune("contacts list", env).status, 0);
  const CliRun backup = Kestrune("calls backup " + home.Dir() + "/copy.db", env);
  EXPECT_EQ(backup.status, 0) << backup.lines.back();
  EXPECT_EQ(CallLog(home.Dir() + "/copy.db", CallLog::ReadOnly{}).Query({}).calls.size(), 1u);

  // The user's own log, once there, is the one read.
  CallLog(home.Dir() + "/kestrune/calls.db");
  const CliRun own = Kestrune("calls --json", env);
  EXPECT_EQ(own.status, 0);
  EXPECT_TRUE(own.lines.empty());

  // No log anywhere: the user's own place is the one named.
  const std::string elsewhere = service.Dir() + "/elsewhere.toml";
  std::ofstream(elsewhere) << "db = \"" << service.Dir() << "/missing.db\"\n";
  const CliRun none =
      Kestrune("calls", "XDG_STATE_HOME=" + home.Dir() + "/none KESTRUNE_SERVICE_CONFIG=" + elsewhere);
  EXPECT_EQ(none.status, 1);
  ASSERT_EQ(none.lines.size(), 1u);
  EXPECT_NE(none.lines[0].find("no call log at " + home.Dir() + "/none/kestrune/calls.db"),
            std::string::npos)
      << none.lines[0];
}

// A log the user may not read is refused as such, not as a stranger's file;
// run as nobody where the tests run as root, who may read everything.
TEST(CallsCli, SaysPermissionDeniedForALogTheUserMayNotRead) {
  TempDb db, out;
  CallLog(db.Path()).Store(EndedCall("019b1a2b-3c4d-7e5f-8a6b-7c8d9e0f1a2b", 1765656903123));
  ASSERT_EQ(chmod(out.Dir().c_str(), 0777), 0);
  const std::string asUser = geteuid() == 0 ? "-- setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  struct Case {
    std::string name;
    mode_t folder, file;
  };
  for (const Case& c : {Case{"unreadable file", 0755, 0200}, Case{"folder not searchable", 0600, 0644}}) {
    ASSERT_EQ(chmod(db.Path().c_str(), c.file), 0);
    ASSERT_EQ(chmod(db.Dir().c_str(), c.folder), 0);
    for (const std::string& command : {std::string("calls --db "), std::string("contacts list --db "),
                                       "calls backup " + out.Dir() + "/copy.db --db "}) {
      const CliRun run = Kestrune(command + db.Path(), asUser);
      EXPECT_EQ(run.status, 1) << c.name << ": " << command;
      ASSERT_EQ(run.lines.size(), 1u) << c.name << ": " << command;
      EXPECT_NE(run.lines[0].find(db.Path()), std::string::npos) << run.lines[0];
      EXPECT_NE(run.lines[0].find("Permission denied"), std::string::npos) << c.name << ": " << run.lines[0];
    }
    ASSERT_EQ(chmod(db.Dir().c_str(), 0700), 0);
  }
}

// A backup into a folder takes the name the service's keeper gives its own,
// and removes the part copies a killed backup left there.
TEST(CallsCli, BacksUpIntoAFolder) {
  TempDb db;
  CallLog(db.Path()).Store(EndedCall("019b1a2b-3c4d-7e5f-8a6b-7c8d9e0f1a2b", 1765656903123));
  for (const std::string& folder : {db.Dir() + "/backups", db.Dir() + "/more"}) {
    std::filesystem::create_directory(folder);
    const std::string leftover = folder + "/calls-20260101T000000Z.db.partial-999999999";
    std::ofstream(leftover) << "x";
    std::ofstream(leftover + "-journal") << "x";
    // Written with its slash, or named as a folder that is there.
    const std::string target = folder.ends_with("backups") ? folder + "/" : folder;
    const CliRun run = Kestrune("calls backup " + target + " --db " + db.Path());
    EXPECT_EQ(run.status, 0) << target;
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_NE(run.lines[0].find(" to " + folder + "/calls-"), std::string::npos) << run.lines[0];
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u) << target;
    EXPECT_TRUE(IsBackupFileName(names[0])) << names[0];
    EXPECT_EQ(CallLog(folder + "/" + names[0], CallLog::ReadOnly{}).Query({}).calls.size(), 1u);
  }
  EXPECT_EQ(Kestrune("calls backup " + db.Dir() + "/none/ --db " + db.Path()).status, 1);
}

}  // namespace
}  // namespace kestrune::calls
