// SPDX-License-Identifier: Apache-2.0
// Keeping the call log: backups taken while it is written, restores, retention.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "calls/CallLog.h"
#include "calls/CallLogBackup.h"
#include "tests/support/CallLogFiles.h"

namespace kestrune::calls {
namespace {

int64_t Count(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Some counts are read while another process writes: a reader may find the
  // log busy for a moment (a checkpoint), as every reader of the log does.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
  const int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

// Every call has its updates, and no update or message is left of a call that is gone.
void ExpectWholeCalls(const std::string& path) {
  EXPECT_EQ(Count(path, "SELECT count(*) FROM calls WHERE id NOT IN (SELECT id FROM call_updates)"), 0);
  EXPECT_EQ(Count(path, "SELECT count(*) FROM call_updates WHERE id NOT IN (SELECT id FROM calls)"), 0);
  EXPECT_EQ(Count(path, "SELECT count(*) FROM outbox WHERE call_id NOT IN (SELECT id FROM calls)"), 0);
  EXPECT_EQ(Count(path, "SELECT count(*) FROM call_notes WHERE id NOT IN (SELECT id FROM calls)"), 0);
  EXPECT_EQ(Count(path, "SELECT count(*) FROM call_returns WHERE id NOT IN (SELECT id FROM calls)"), 0);
  EXPECT_EQ(Count(path, "SELECT count(*) FROM callbacks WHERE newest_id NOT IN (SELECT id FROM calls)"), 0);
}

// Stores calls of three updates each, with a broker message each, until killed.
pid_t StartWriter(const std::string& path, int calls = -1) {
  const pid_t child = fork();
  if (child != 0) return child;
  try {
    CallLog log(path);
    for (int i = 0; calls < 0 || i < calls; ++i) {
      Call c = MakeCall(kT0 + i * 1000, 1 + i % 4, "0912" + std::to_string(i), CallResult::Ringing);
      for (int update = 1; update <= 3; ++update) {
        c.update = update;
        c.rings = update;
        if (update == 3) c.result = CallResult::Missed, c.endedAt = c.startedAt + 9000;
        log.Store(c, {{"calls/" + c.id, std::string(100, 'p'), 1, false, true}});
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writer: %s\n", e.what());
    _exit(1);
  }
  _exit(0);
}

void Stop(pid_t child) {
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

void WaitForSeq(const std::string& path, int64_t seq) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    if (fs::exists(path) && CallLog(path, CallLog::ReadOnly{}).LastSeq() >= seq) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(CallLogBackup, TakesAWholeCopyWhileTheLogIsWritten) {
  TempDir dir;
  const std::string live = dir / "calls.db";
  // A log of some megabytes, copied a page a step: the writer commits many
  // times while the copy runs, so a copy not taken from one read snapshot
  // holds other calls than it counted.
  int64_t seq = 0;
  {
    CallLog create(live);
    std::vector<Call> calls;
    for (int i = 0; i < 5000; ++i) {
      Call c = MakeCall(kT0 - 10000000 + i * 1000, 1, "0913" + std::to_string(i), CallResult::Missed);
      c.name = std::string(200, 'n');
      calls.push_back(c);
    }
    create.Import(calls);
    seq = create.LastSeq();
  }
  const pid_t writer = StartWriter(live);
  WaitForSeq(live, seq + 30);
  const std::string copy = dir / "backup.db";
  const BackupResult made = BackupCallLog(live, copy, 1);
  WaitForSeq(live, CallLog(live, CallLog::ReadOnly{}).LastSeq() + 30);  // the writer went on meanwhile
  Stop(writer);

  EXPECT_GE(made.calls, 5010);
  EXPECT_EQ(made.bytes, int64_t(fs::file_size(copy)));
  EXPECT_FALSE(fs::exists(copy + "-wal"));  // one self-contained file
  const CallLog backup(copy, CallLog::ReadOnly{});
  CallQuery all;
  all.limit = 1000000;
  EXPECT_EQ(int64_t(backup.Query(all).calls.size()), made.calls);
  ExpectWholeCalls(copy);
  EXPECT_EQ(Count(copy, "SELECT count(*) FROM pragma_quick_check WHERE quick_check <> 'ok'"), 0);
}

struct BadTarget {
  std::string name;
  std::function<std::string(const TempDir&)> make;  // returns the target
  std::string reason;
};
std::ostream& operator<<(std::ostream& os, const BadTarget& c) { return os << c.name; }

const BadTarget kBadTargets[] = {
    {"Exists", [](const TempDir& d) { std::ofstream(d / "old.db") << "keep"; return d / "old.db"; },
     "exists; not overwritten"},
    {"Folder", [](const TempDir& d) { fs::create_directory(d / "f"); return d / "f"; }, "is a folder"},
    {"Device", [](const TempDir&) { return std::string("/dev/null"); }, "is a device"},
    {"DanglingLink",
     [](const TempDir& d) { fs::create_symlink(d / "nowhere", d / "link.db"); return d / "link.db"; },
     "symbolic link"},
    {"NoFolder", [](const TempDir& d) { return d / "missing/backup.db"; }, "no folder"},
};

class BackupTargets : public testing::TestWithParam<BadTarget> {};

TEST_P(BackupTargets, AreRefusedAndLeftAsTheyAre) {
  TempDir dir;
  const std::string live = dir / "calls.db";
  CallLog(live).Store(MakeCall(kT0, 1, "0912", CallResult::Missed));
  const std::string target = GetParam().make(dir);
  const bool existed = fs::exists(fs::symlink_status(target));
  const std::string before = fs::is_regular_file(target) ? Contents(target) : "";
  try {
    BackupCallLog(live, target);
    FAIL() << "backed up to " << target;
  } catch (const CallLogError& e) {
    EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
  }
  EXPECT_EQ(fs::exists(fs::symlink_status(target)), existed);
  if (fs::is_regular_file(target)) {
    EXPECT_EQ(Contents(target), before);
  }
}

INSTANTIATE_TEST_SUITE_P(CallLogBackup, BackupTargets, testing::ValuesIn(kBadTargets),
                         [](const auto& info) { return info.param.name; });

TEST(CallLogBackup, FullDiskLeavesNoPartCopy) {
  TempDir dir;
  const std::string live = dir / "calls.db";
  {
    CallLog log(live);
    std::vector<Call> calls;
    for (int i = 0; i < 3000; ++i) {
      Call c = MakeCall(kT0 + i, 1, "0912" + std::to_string(i), CallResult::Missed);
      c.name = std::string(200, 'n');
      calls.push_back(c);
    }
    log.Import(calls);
  }
  const std::string small = dir / "small";
  Tmpfs mount(small, "size=256k");
  if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  try {
    BackupCallLog(live, small + "/backup.db");
    FAIL() << "backed up onto a full disk";
  } catch (const CallLogError& e) {
    EXPECT_NE(std::string(e.what()).find("the disk is full"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(small));
}

TEST(CallLogRestore, PutsTheBackupInPlaceAndKeepsTheReplacedLog) {
  TempDir dir;
  const std::string live = dir / "calls.db";
  const Call before = MakeCall(kT0, 1, "0912", CallResult::Missed);
  const Call after = MakeCall(kT0 + 1000, 2, "0913", CallResult::Answered);
  CallLog(live).Store(before);
  BackupCallLog(live, dir / "backup.db");
  CallLog(live).Store(after);

  {
    // Refused while another process (here: another open log) has it open.
    const CallLog reader(live, CallLog::ReadOnly{});
    try {
      RestoreCallLog(dir / "backup.db", live);
      FAIL() << "restored under an open log";
    } catch (const CallLogError& e) {
      EXPECT_NE(std::string(e.what()).find("open in another process"), std::string::npos) << e.what();
    }
  }
  const RestoreResult restored = RestoreCallLog(dir / "backup.db", live);
  EXPECT_EQ(restored.calls, 1);
  ASSERT_FALSE(restored.keptAs.empty());
  CallQuery all;
  EXPECT_EQ(CallLog(live).Query(all).calls, std::vector<Call>{before});
  EXPECT_EQ(CallLog(restored.keptAs, CallLog::ReadOnly{}).Query(all).calls,
            (std::vector<Call>{after, before}));
}

// A writer killed mid-work leaves its newest calls in calls.db-wal: the
// restored log must not take them for its own.
TEST(CallLogRestore, ReplacesACrashedWritersLogWithItsWal) {
  TempDir dir;
  const std::string live = dir / "calls.db";
  CallLog(live).Store(MakeCall(kT0 - 1000, 1, "0911", CallResult::Missed));
  BackupCallLog(live, dir / "backup.db");
  const pid_t writer = StartWriter(live);
  WaitForSeq(live, 60);
  Stop(writer);
  ASSERT_GT(fs::file_size(live + "-wal"), 0u) << "the writer left no WAL to replay";

  const RestoreResult restored = RestoreCallLog(dir / "backup.db", live);
  EXPECT_EQ(restored.calls, 1);
  CallQuery all;
  all.limit = 1000000;
  EXPECT_EQ(CallLog(live).Query(all).calls.size(), 1u);
  EXPECT_GE(CallLog(restored.keptAs, CallLog::ReadOnly{}).Query(all).calls.size(), 20u);
}

TEST(CallLogRestore, RefusesWhatIsNoCallLogItReads) {
  TempDir dir;
  const std::string live = dir / "calls.db";
  CallLog(live).Store(MakeCall(kT0, 1, "0912", CallResult::Missed));
  const std::string liveBefore = Contents(live);
  const std::string newer = dir / "newer.db";
  { CallLog make(newer); }
  Sql(newer, "PRAGMA user_version = " + std::to_string(CallLog::kSchemaVersion + 1));
  const std::string foreign = dir / "foreign.db";
  Sql(foreign, "CREATE TABLE contacts(name);");
  const std::string damaged = dir / "damaged.db";
  std::ofstream(damaged) << std::string("SQLite format 3\0", 16) << std::string(5000, 'x');
  for (const auto& [file, reason] : std::vector<std::pair<std::string, std::string>>{
           {newer, "newer version"}, {foreign, "not a call log"}, {damaged, "damaged"},
           {dir / "missing.db", "is not a file"}}) {
    try {
      RestoreCallLog(file, live);
      ADD_FAILURE() << "restored " << file;
    } catch (const CallLogError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Contents(live), liveBefore);
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    EXPECT_EQ(entry.path().string().find(".restoring"), std::string::npos) << entry.path();
    EXPECT_EQ(entry.path().string().find(".replaced"), std::string::npos) << entry.path();
  }
}

struct PruneCase {
  std::string name;
  RetentionPolicy policy;
  std::vector<int> kept;  // the days (ago) of the calls that stay
};
std::ostream& operator<<(std::ostream& os, const PruneCase& c) { return os << c.name; }

// Calls 1 to 6 days ago, each with a note; the one 6 days ago is still open,
// the one 5 days ago answered, the others missed. The calls 1 and 4 days ago
// are of one number, so the list to call back counts both until one goes.
// The one 3 days ago began exactly 3 days before now: not longer ago.
const PruneCase kPrunes[] = {
    {"Nothing", {}, {1, 2, 3, 4, 5, 6}},
    {"OlderThanThreeDays", {3, std::nullopt}, {1, 2, 3, 6}},
    {"NewestTwo", {std::nullopt, 2}, {1, 2, 6}},
    {"NewestThreeWithinFiveDays", {5, 3}, {1, 2, 3, 6}},
    {"None", {std::nullopt, 0}, {6}},
};

class Retention : public testing::TestWithParam<PruneCase> {};

TEST_P(Retention, PrunesTheOldestEndedCallsWithTheirUpdatesAndMessages) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  const int64_t now = kT0 + 7 * kDay;
  std::map<int, Call> byDay;
  {
    CallLog log(path);
    auto numberOf = [](int day) { return "0912" + std::to_string(day == 1 ? 4 : day); };
    for (int day = 6; day >= 1; --day) {
      Call c = MakeCall(now - day * kDay - (day == 3 ? 0 : 1), 1, numberOf(day), CallResult::Ringing);
      log.Store(c, {{"calls", c.id, 1, false, true}});
      if (day != 6) {
        c.update = 2;
        c.result = day == 5 ? CallResult::Answered : CallResult::Missed;
        if (day == 5) c.answeredAt = c.startedAt + 3000, c.talkSeconds = 6;
        c.endedAt = c.startedAt + 9000;
        log.Store(c, {{"calls", c.id, 1, false, true}});
      }
      ASSERT_TRUE(log.SetNote(c.id, "call back about the invoice"));
      byDay[day] = c;
    }
    log.OutboxAppend({{"status", "online", 1, true, false}});
    // The 6-day-old call stays open: the log's writer still lives.
    const int gone = 6 - int(GetParam().kept.size());
    const PruneResult dry = log.Prune(GetParam().policy, true, now);
    EXPECT_EQ(dry, (PruneResult{gone, 2 * gone, 2 * gone}));
    EXPECT_EQ(log.Prune(GetParam().policy, true, now), dry);  // counting changes nothing
    EXPECT_EQ(log.Prune(GetParam().policy, false, now, 2), dry);
    EXPECT_EQ(log.Prune(GetParam().policy, false, now), PruneResult{});
    CallQuery all;
    std::vector<Call> expected;
    for (int day : GetParam().kept) expected.push_back(byDay[day]);
    EXPECT_EQ(log.Query(all).calls, expected);
    EXPECT_EQ(log.OutboxDepth(), size_t(1 + 2 * 5 + 1 - 2 * gone));
    std::map<std::string, int64_t> missedOfKept;  // by number
    for (int day = 1; day <= 6; ++day) {
      const auto& kept = GetParam().kept;
      const bool gone = std::find(kept.begin(), kept.end(), day) == kept.end();
      EXPECT_EQ(log.Updates(byDay[day].id).empty(), gone) << day;
      EXPECT_EQ(log.Note(byDay[day].id), gone ? "" : "call back about the invoice") << day;
      if (!gone && day != 6 && day != 5) ++missedOfKept[numberOf(day)];
    }
    std::map<std::string, int64_t> toCallBack;
    for (const UnreturnedCaller& u : log.Unreturned(100)) toCallBack[u.latest.number] = u.times;
    EXPECT_EQ(toCallBack, missedOfKept);
  }
  ExpectWholeCalls(path);
}

INSTANTIATE_TEST_SUITE_P(CallLog, Retention, testing::ValuesIn(kPrunes),
                         [](const auto& info) { return info.param.name; });

TEST(CallLog, PruneKilledHalfWayLeavesEveryCallWhole) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  {
    std::vector<Call> updates;
    for (int i = 0; i < 4000; ++i) {
      Call c = MakeCall(kT0 - kDay + i, 1, "0912" + std::to_string(i), CallResult::Missed);
      for (int update = 1; update <= 3; ++update) {
        c.update = update;
        updates.push_back(c);
      }
    }
    CallLog(path).Import(updates);
  }
  ASSERT_EQ(Count(path, "SELECT count(*) FROM calls"), 4000);
  const pid_t pruner = fork();
  if (pruner == 0) {
    CallLog log(path);
    log.Prune({std::nullopt, 0}, false, kT0, 20);
    _exit(0);
  }
  // Killed once some batches are gone, most likely in the middle of one.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Count(path, "SELECT count(*) FROM calls") > 3000 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Stop(pruner);
  CallLog log(path);
  ExpectWholeCalls(path);
  const int64_t left = Count(path, "SELECT count(*) FROM calls");
  EXPECT_EQ(left % 20, 0) << "a batch went in part";
  EXPECT_EQ(log.Prune({std::nullopt, 0}, false, kT0).calls, left);
}

}  // namespace
}  // namespace kestrune::calls
