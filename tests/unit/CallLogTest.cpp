// SPDX-License-Identifier: Apache-2.0
#include "calls/CallLog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <functional>
#include <limits>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include "calls/Uuid.h"
#include "tests/support/CallLogFiles.h"
#include "tests/support/FillDisk.h"
#include "tests/support/SyncCountingVfs.h"

namespace kestrune::calls {
namespace {

namespace fs = std::filesystem;

TEST(CallLog, RoundTripQueriesAndPaging) {
  TempDir dir;
  const std::string path = dir / "sub/calls.db";
  std::vector<Call> stored;
  {
    CallLog log(path);
    EXPECT_EQ(log.LastSeq(), 0);
    for (int i = 0; i < 30; ++i) {
      Call c = MakeCall(kT0 + i * 3600000, 1 + i % 2, "0912000" + std::to_string(1000 + i % 5),
                        i % 3 == 0 ? CallResult::Missed : CallResult::Answered);
      EXPECT_EQ(log.Store(c), i + 1);
      stored.push_back(c);
    }
    // A later update replaces the call; an older one arriving late does not.
    Call later = stored[4];
    later.update = 9;
    later.rings = 7;
    EXPECT_EQ(log.Store(later), 31);
    EXPECT_EQ(log.Store(stored[4]), 31);
    stored[4] = later;
    EXPECT_EQ(log.LastSeq(), 31);
  }
  CallLog log(path);
  EXPECT_EQ(log.Find(stored[4].id), stored[4]);
  EXPECT_EQ(log.Find(stored[7].id), stored[7]);
  EXPECT_FALSE(log.Find("no-such-id"));

  CallQuery all;
  all.limit = 100;
  const CallPage everything = log.Query(all);
  ASSERT_EQ(everything.calls.size(), 30u);
  EXPECT_EQ(everything.calls.front(), stored.back());  // newest first
  EXPECT_FALSE(everything.nextCursor);

  CallQuery paged;
  paged.limit = 7;
  std::vector<Call> walked;
  for (;;) {
    CallPage page = log.Query(paged);
    walked.insert(walked.end(), page.calls.begin(), page.calls.end());
    if (!page.nextCursor) break;
    paged.cursor = page.nextCursor;
  }
  EXPECT_EQ(walked, everything.calls);

  CallQuery q;
  q.since = kT0 + 10 * 3600000;
  q.until = kT0 + 20 * 3600000;
  q.line = 1;
  q.result = "answered";
  const auto filtered = log.Query(q).calls;
  for (const Call& c : filtered) {
    EXPECT_GE(c.startedAt, *q.since);
    EXPECT_LT(c.startedAt, *q.until);
    EXPECT_EQ(c.line, 1);
    EXPECT_EQ(c.result, CallResult::Answered);
  }
  EXPECT_EQ(filtered.size(), 3u);  // hours 12, 14, 16 (10 and 18 were missed)

  CallQuery byNumber;
  byNumber.number = "09120001002";
  EXPECT_EQ(log.Query(byNumber).calls.size(), 6u);
  byNumber.number = "+98 912 000 1002";  // written another way
  EXPECT_EQ(log.Query(byNumber).calls.size(), 6u);
  byNumber.number = "20001002";  // its standard form: another number
  EXPECT_EQ(log.Query(byNumber).calls.size(), 0u);
  CallQuery byBox;
  byBox.box = "usb-box-0";
  EXPECT_EQ(log.Query(byBox).calls.size(), 15u);

  const auto changed = log.ChangedSince(28, 10);
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[0].first, 29);
  EXPECT_EQ(changed[2].first, 31);
  EXPECT_EQ(changed[2].second, stored[4]);

  CallQuery badCursor;
  badCursor.cursor = "nonsense";
  EXPECT_THROW(log.Query(badCursor), CallLogError);
}

// The first schema, as the first release wrote it.
constexpr const char* kVersion1 = R"(
  PRAGMA application_id = 1265857603;
  CREATE TABLE calls(
    id TEXT PRIMARY KEY NOT NULL,
    box TEXT NOT NULL, slot INTEGER NOT NULL, line INTEGER NOT NULL,
    direction TEXT NOT NULL,
    number TEXT NOT NULL, number_standard TEXT NOT NULL, name TEXT NOT NULL,
    absence TEXT NOT NULL, checksum TEXT NOT NULL, caller_date TEXT NOT NULL,
    waiting INTEGER NOT NULL, virtual INTEGER NOT NULL,
    started_at INTEGER NOT NULL, answered_at INTEGER, ended_at INTEGER,
    rings INTEGER NOT NULL, result TEXT NOT NULL, talk_seconds INTEGER NOT NULL,
    dialled TEXT NOT NULL, "update" INTEGER NOT NULL,
    seq INTEGER NOT NULL, stored_at INTEGER NOT NULL);
  INSERT INTO calls VALUES ('019b1a2b-3c4d-7e5f-8a6b-7c8d9e0f1a2b', 'usb-office-box', 1, 2, 'in',
    '02144556677', '44556677', '', '', 'valid', '12-13 15:30', 0, 0, 1765584000000, NULL,
    1765584009000, 3, 'missed', 0, '', 4, 1, 1765584009000);
  INSERT INTO calls VALUES ('019b1a2c-0000-7e5f-8a6b-7c8d9e0f1a2b', 'usb-office-box', 1, 1, 'out',
    '', '', '', '', 'unknown', '', 0, 0, 1765584100000, NULL, NULL, 0, 'outgoing', 0, '0218', 2,
    2, 1765584102000);
  PRAGMA user_version = 1;
)";

TEST(CallLog, MigratesFromTheFirstSchema) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  Sql(path, kVersion1);
  {
    CallLog log(path);
    const auto missed = log.Find("019b1a2b-3c4d-7e5f-8a6b-7c8d9e0f1a2b");
    ASSERT_TRUE(missed);
    EXPECT_EQ(missed->result, CallResult::Missed);
    EXPECT_EQ(missed->rings, 3);
    EXPECT_EQ(missed->number, "02144556677");
    // The outgoing call was still open when its process went away.
    const auto outgoing = log.Find("019b1a2c-0000-7e5f-8a6b-7c8d9e0f1a2b");
    ASSERT_TRUE(outgoing);
    EXPECT_EQ(outgoing->result, CallResult::Interrupted);
    EXPECT_EQ(outgoing->endedAt, 1765584102000);
    EXPECT_EQ(outgoing->dialled, "0218");
    EXPECT_EQ(log.LastSeq(), 3);
    log.OutboxAppend({{"t", "p", 1, false, true}});
    EXPECT_EQ(log.OutboxDepth(), 1u);
    CallQuery q;
    q.number = "021 4455 6677";
    EXPECT_EQ(log.Query(q).calls.size(), 1u);
    EXPECT_EQ(missed->partyKey, "+982144556677");
    EXPECT_EQ(log.Boxes(10), (std::vector<LoggedBox>{{"usb-office-box", 1, false, 1765584100000}}));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT (SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name "
                     "LIKE 'calls_%'), user_version FROM pragma_user_version",
                     -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 7);
  EXPECT_EQ(sqlite3_column_int(s, 1), CallLog::kSchemaVersion);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

TEST(CallLog, ListsEveryBoxItHasCallsOfAsItsNewestCallSawIt) {
  TempDir dir;
  CallLog log(dir / "calls.db");
  EXPECT_EQ(log.Boxes(10), std::vector<LoggedBox>{});
  const auto onBox = [](int64_t at, std::string box, int slot, bool isVirtual) {
    Call c = MakeCall(at, 1, "09121234567", CallResult::Missed);
    c.box = std::move(box);
    c.slot = slot;
    c.virtualBox = isVirtual;
    return c;
  };
  // The office box moved from device 1 to 2; the demo box and the old box
  // are long gone from the computer but stay in the log.
  for (const Call& c : {onBox(kT0, "usb-office-box", 1, false), onBox(kT0 + 1000, "demo", 3, true),
                        onBox(kT0 + 2000, "usb-old-box", 1, false),
                        onBox(kT0 + 5000, "usb-office-box", 2, false)})
    ASSERT_TRUE(log.Store(c));
  const std::vector<LoggedBox> all{{"usb-office-box", 2, false, kT0 + 5000},
                                   {"usb-old-box", 1, false, kT0 + 2000},
                                   {"demo", 3, true, kT0 + 1000}};
  EXPECT_EQ(log.Boxes(10), all);
  EXPECT_EQ(log.Boxes(2), std::vector<LoggedBox>(all.begin(), all.begin() + 2));
  EXPECT_EQ(CallLog(dir / "calls.db", CallLog::ReadOnly{}).Boxes(10), all);
}

TEST(CallLog, ClosesCallsLeftOpenOnlyWhenTheirWriterIsGone) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  Call ringing = MakeCall(kT0, 1, "0912", CallResult::Ringing);
  Call answered = MakeCall(kT0 + 1000, 2, "0913", CallResult::Ringing);
  answered.result = CallResult::Answered;
  answered.answeredAt = kT0 + 2000;
  answered.update = 2;
  {
    auto first = std::make_unique<CallLog>(path);
    first->Store(ringing);
    first->Store(answered);
    {
      // Another process (here: another instance) opening the log while the
      // writer lives must not end its calls.
      CallLog reader(path);
      EXPECT_TRUE(reader.Find(ringing.id)->Open());
    }
    EXPECT_TRUE(first->Find(answered.id)->Open());
  }
  CallLog log(path);
  for (const Call& before : {ringing, answered}) {
    const auto after = log.Find(before.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->result, CallResult::Interrupted);
    ASSERT_TRUE(after->endedAt);
    EXPECT_GE(*after->endedAt, before.startedAt);
    EXPECT_EQ(after->update, before.update + 1);
  }
  EXPECT_EQ(log.LastSeq(), 4);
  EXPECT_EQ(log.Find(answered.id)->talkSeconds,
            (*log.Find(answered.id)->endedAt - *answered.answeredAt) / 1000);
}

TEST(CallLog, ClosedLeftOpenCallsGoToTheOutboxWithTheirFinalUpdate) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  const Call ringing = MakeCall(kT0, 1, "0912", CallResult::Ringing);
  CallLog(path).Store(ringing);

  CallLog log(path, [](const Call& closed) {
    return std::vector<OutboxMessage>{{"calls", closed.id + " " + std::string(ToText(closed.result)) + " " +
                                                    std::to_string(closed.update),
                                       1, false, true}};
  });
  const std::vector<OutboxRow> rows = log.OutboxPeek(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].message.payload, ringing.id + " interrupted 2");
  EXPECT_TRUE(rows[0].message.isCallUpdate);
}

TEST(CallLog, KilledWriterLeavesNoHalfWrittenCall) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  { CallLog create(path); }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CallLog log(path);
    for (int i = 0;; ++i) {
      Call c = MakeCall(kT0 + i, 1, std::to_string(i), CallResult::Ringing);
      log.Store(c, {{"calls/" + c.id, std::string(200, 'x'), 1, false, true}});
      c.result = CallResult::Answered;
      c.answeredAt = c.startedAt + 1;
      c.endedAt = c.startedAt + 2;
      c.update = 2;
      log.Store(c, {{"calls/" + c.id, std::string(200, 'y'), 1, false, true}});
    }
  }
  {
    // Killed in full flow: once it has stored a few dozen updates.
    CallLog watcher(path);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (watcher.LastSeq() < 40 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);

  CallLog log(path);
  CallQuery q;
  q.limit = 1000000;
  const auto calls = log.Query(q).calls;
  ASSERT_FALSE(calls.empty());
  int interrupted = 0;
  for (const Call& c : calls) {
    EXPECT_FALSE(c.Open());
    EXPECT_EQ(c.name, "Caller " + c.number);
    if (c.result == CallResult::Interrupted) ++interrupted;
  }
  EXPECT_LE(interrupted, 1);  // only the call in progress at the kill
  // Each update went in with its outbox message, or neither did.
  EXPECT_EQ(log.OutboxDepth(), size_t(log.LastSeq() - interrupted));
}

struct RefusalCase {
  std::string name;
  std::function<void(const std::string& path)> make;
  std::string reason;
};
std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

const RefusalCase kRefusals[] = {
    {"TextFile",
     [](const std::string& p) { std::ofstream(p) << "name,number\nSara,0912\n"; },
     "not a call log"},
    {"OtherProgramsDatabase",
     [](const std::string& p) { Sql(p, "CREATE TABLE contacts(name, number);"); },
     "another program's database"},
    {"OtherProgramsEmptyDatabase",
     [](const std::string& p) { Sql(p, "PRAGMA user_version = 7;"); },
     "another program's empty database"},
    {"NewerVersion",
     [](const std::string& p) {
       { CallLog log(p); }
       Sql(p, "PRAGMA user_version = " + std::to_string(CallLog::kSchemaVersion + 1) + ";");
     },
     "newer version"},
    {"Damaged",
     [](const std::string& p) {
       {
         CallLog log(p);
         for (int i = 0; i < 200; ++i) log.Store(MakeCall(kT0 + i, 1, "0912", CallResult::Missed));
       }
       Sql(p, "PRAGMA wal_checkpoint(TRUNCATE);");
       std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
       f.seekp(4096);  // pages 2 to 4: the first tables' roots
       f << std::string(3 * 4096, '\x5a');
     },
     "damaged"},
    {"Directory", [](const std::string& p) { fs::create_directory(p); }, "not a regular file"},
};

class RefusedLogs : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedLogs, AreNamedAndLeftUntouched) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  GetParam().make(path);
  const std::string before = fs::is_regular_file(path) ? Contents(path) : "";
  try {
    CallLog log(path);
    FAIL() << "opened";
  } catch (const CallLogError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
  }
  if (fs::is_regular_file(path)) {
    EXPECT_EQ(Contents(path), before);
  }
  EXPECT_FALSE(fs::exists(path + "-wal") && fs::file_size(path + "-wal") > 0);
}

INSTANTIATE_TEST_SUITE_P(CallLog, RefusedLogs, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return info.param.name; });

TEST(CallLog, RefusesADeviceFile) {
  try {
    CallLog log("/dev/zero");
    FAIL() << "opened";
  } catch (const CallLogError& e) {
    EXPECT_NE(std::string(e.what()).find("/dev/zero"), std::string::npos);
  }
}

TEST(CallLog, FolderThatCannotBeWritten) {
  TempDir dir;
  const std::string folder = dir / "ro";
  // A read-only mount refuses even root; elsewhere the permission bits do.
  Tmpfs ro(folder, "size=1m", MS_RDONLY);
  if (!ro.Mounted()) {
    if (geteuid() == 0) GTEST_SKIP() << "needs a read-only mount or a user other than root";
    chmod(folder.c_str(), 0555);
  }
  for (const std::string& path : {folder + "/calls.db", folder + "/state/calls.db"}) {
    try {
      CallLog log(path);
      FAIL() << "opened " << path;
    } catch (const CallLogError& e) {
      EXPECT_NE(std::string(e.what()).find(folder), std::string::npos) << e.what();
    }
  }
}

TEST(CallLog, FullDiskKeepsUpdatesInMemoryAndRetries) {
  TempDir dir;
  const std::string mountPoint = dir / "small";
  Tmpfs small(mountPoint, "size=2m");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const std::string path = mountPoint + "/calls.db";
  CallLog log(path);
  std::vector<std::string> warnings;
  log.SetWarningHandler([&](const std::string& w) { warnings.push_back(w); });

  FillDisk(mountPoint + "/filler");
  std::vector<Call> calls;
  int refused = 0;
  for (int i = 0; i < 200; ++i) {
    Call c = MakeCall(kT0 + i * 1000, 1, "0912" + std::to_string(i), CallResult::Missed);
    c.name = std::string(300, 'n') + " 7788";
    calls.push_back(c);
    if (!log.Store(c, {{"calls", std::string(500, 'p'), 1, false, true}})) ++refused;
  }
  ASSERT_GT(refused, 0);
  EXPECT_EQ(log.PendingCount(), size_t(refused));
  ASSERT_EQ(warnings.size(), 1u);  // once per outage
  EXPECT_NE(warnings[0].find(path), std::string::npos);
  // Later updates of a pending call replace it in memory.
  Call last = calls.back();
  last.update = 4;
  last.rings = 5;
  log.Store(last);
  calls.back() = last;
  EXPECT_EQ(log.PendingCount(), size_t(refused));
  EXPECT_FALSE(log.RetryPending());
  // What the log knows is listed, stored or not, in order and pageable.
  CallQuery all;
  all.limit = 1000;
  const auto listed = log.Query(all).calls;
  EXPECT_EQ(listed, std::vector<Call>(calls.rbegin(), calls.rend()));
  CallQuery paged;
  paged.limit = 7;
  std::vector<Call> walked;
  for (;;) {
    CallPage page = log.Query(paged);
    walked.insert(walked.end(), page.calls.begin(), page.calls.end());
    if (!page.nextCursor) break;
    paged.cursor = page.nextCursor;
  }
  EXPECT_EQ(walked, listed);
  // Digits search numbers alone, stored or waiting; as text they find the name.
  CallQuery search;
  search.limit = 1000;
  search.search = ParseSearch("7788");
  EXPECT_TRUE(log.Query(search).calls.empty());
  search.search = ParseSearch("n 7788");
  EXPECT_EQ(log.Query(search).calls, listed);
  EXPECT_EQ(log.Updates(last.id).back().call, last);
  // The box of calls still waiting for the disk is known by its newest of them.
  EXPECT_EQ(log.Boxes(10), (std::vector<LoggedBox>{{last.box, last.slot, false, last.startedAt}}));

  fs::remove(mountPoint + "/filler");
  EXPECT_TRUE(log.RetryPending());
  EXPECT_EQ(log.PendingCount(), 0u);
  EXPECT_EQ(warnings.size(), 2u);
  for (const Call& c : calls) EXPECT_EQ(log.Find(c.id), c);
  EXPECT_EQ(log.OutboxDepth(), 200u);
}

// Another program that keeps the log's write lock past the wait (5 s) makes
// the log keep updates in memory as a full disk does, but the warning says
// which it is: a busy log is no failing disk.
TEST(CallLog, ALogKeptBusyByAnotherProgramIsNotReportedAsAFullDisk) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  CallLog log(path);
  std::vector<std::string> warnings;
  log.SetWarningHandler([&](const std::string& w) { warnings.push_back(w); });
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const Call call = MakeCall(kT0, 1, "09121234567", CallResult::Missed);
  EXPECT_FALSE(log.Store(call));
  EXPECT_EQ(log.PendingCount(), 1u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("the log is busy"), std::string::npos) << warnings[0];
  EXPECT_EQ(warnings[0].find("disk"), std::string::npos) << warnings[0];
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_TRUE(log.RetryPending());
  EXPECT_EQ(log.Find(call.id), call);
}

// A note is no call update to hold in memory: the full disk refuses it, as
// such, so that the API can say what to do, and it goes in once there is room.
TEST(CallLog, ANoteTheFullDiskRefusesIsToldApartAndGoesInLater) {
  TempDir dir;
  const std::string mountPoint = dir / "small";
  Tmpfs small(mountPoint, "size=1m");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  CallLog log(mountPoint + "/calls.db");
  const Call call = MakeCall(kT0, 1, "09121234567", CallResult::Missed);
  ASSERT_TRUE(log.Store(call));
  FillDisk(mountPoint + "/filler");
  const std::string note(CallLog::kMaxNoteBytes, 'n');
  EXPECT_THROW(log.SetNote(call.id, note), CallLogDiskFull);
  EXPECT_EQ(log.Note(call.id), "");
  fs::remove(mountPoint + "/filler");
  EXPECT_TRUE(log.SetNote(call.id, note));
  EXPECT_EQ(log.Note(call.id), note);
}

TEST(CallLog, OutboxKeepsOrderAndTrimsOtherMessagesFirst) {
  TempDir dir;
  CallLog log(dir / "calls.db");
  std::vector<std::string> warnings;
  log.SetWarningHandler([&](const std::string& w) { warnings.push_back(w); });
  log.OutboxAppend({{"a", "1", 0, true, false}, {"b", "2", 1, false, true}});
  log.Store(MakeCall(kT0, 1, "0912", CallResult::Missed), {{"c", "3", 1, false, true}});
  log.OutboxAppend({{"d", "4", 0, false, false}, {"e", "5", 1, false, true}});
  auto rows = log.OutboxPeek(10);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].message, (OutboxMessage{"a", "1", 0, true, false}));
  EXPECT_EQ(rows[2].message.topic, "c");
  log.OutboxRemove(rows[1].seq);
  EXPECT_EQ(log.OutboxDepth(), 4u);

  EXPECT_EQ(log.OutboxTrim(3), 1u);  // "a" goes first: not a call update
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(log.OutboxPeek(10)[0].message.topic, "c");
  EXPECT_EQ(log.OutboxTrim(1), 2u);  // "d", then the oldest call update "c"
  ASSERT_EQ(warnings.size(), 1u);
  rows = log.OutboxPeek(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].message.topic, "e");
  EXPECT_EQ(log.OutboxTrim(5), 0u);
}

// Each sink sees, counts and bounds its own rows only: a full or stalled one
// leaves the others' rows alone.
TEST(CallLog, OutboxSinksKeepTheirOwnRowsInOrder) {
  TempDir dir;
  CallLog log(dir / "calls.db");
  const auto message = [](std::string topic, bool call, std::string sink) {
    return OutboxMessage{std::move(topic), "p", 1, false, call, std::move(sink)};
  };
  log.OutboxAppend({message("m1", true, "mqtt"), message("w1", true, "webhook:crm"),
                    message("e1", false, "mqtt"), message("w2", true, "webhook:crm")});
  log.Store(MakeCall(kT0, 1, "0912", CallResult::Missed),
            {message("m2", true, "mqtt"), message("w3", true, "webhook:crm")});
  const auto topics = [&](const std::string& sink, int64_t after = 0) {
    std::vector<std::string> t;
    for (const OutboxRow& row : log.OutboxPeek(10, sink, after)) {
      EXPECT_EQ(row.message.sink, sink);
      t.push_back(row.message.topic);
    }
    return t;
  };
  EXPECT_EQ(topics("webhook:crm"), (std::vector<std::string>{"w1", "w2", "w3"}));
  EXPECT_EQ(topics("mqtt"), (std::vector<std::string>{"m1", "e1", "m2"}));
  const int64_t w1 = log.OutboxPeek(1, "webhook:crm")[0].seq;
  EXPECT_EQ(topics("webhook:crm", w1), (std::vector<std::string>{"w2", "w3"}));
  EXPECT_EQ(log.OutboxDepth("mqtt"), 3u);
  EXPECT_EQ(log.OutboxDepth("none"), 0u);

  EXPECT_EQ(log.OutboxTrim(1, "webhook:crm"), 2u);
  EXPECT_EQ(topics("webhook:crm"), (std::vector<std::string>{"w3"}));
  EXPECT_EQ(log.OutboxTrim(2, "mqtt"), 1u);  // the raw event goes first
  EXPECT_EQ(topics("mqtt"), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_GT(log.OutboxPeek(1, "webhook:crm")[0].queuedAtMs, 0);

  // Rows kept apart and given back keep their place.
  log.OutboxAppend({message("w4", true, "webhook:crm")});
  const int64_t w3 = log.OutboxPeek(1, "webhook:crm")[0].seq;
  EXPECT_EQ(log.OutboxMove("webhook:crm", "webhook:crm/failed", {w3}), 1u);
  EXPECT_EQ(topics("webhook:crm"), (std::vector<std::string>{"w4"}));
  EXPECT_EQ(log.OutboxMove("webhook:crm", "webhook:crm/failed"), 1u);
  EXPECT_EQ(log.OutboxMove("webhook:crm/failed", "webhook:crm"), 2u);
  EXPECT_EQ(topics("webhook:crm"), (std::vector<std::string>{"w3", "w4"}));
  EXPECT_EQ(log.OutboxDepth("mqtt"), 2u);
}

TEST(CallLog, ThreadsStoringAtOnceGetOneSequenceNumberEach) {
  TempDir dir;
  CallLog log(dir / "calls.db");
  std::vector<std::thread> threads;
  std::vector<std::vector<int64_t>> seqs(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto seq = log.Store(MakeCall(kT0 + t * kDay + i, t + 1, "0912", CallResult::Missed));
        if (seq) seqs[t].push_back(*seq);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<int64_t> all;
  for (const auto& s : seqs) all.insert(s.begin(), s.end());
  EXPECT_EQ(all.size(), 200u);
  EXPECT_EQ(*all.rbegin(), 200);
  EXPECT_EQ(log.LastSeq(), 200);
}

// A process that stores an open call and dies without closing it.
void DieWithOpenCall(const std::string& path, const Call& call) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CallLog log(path);
    log.Store(call);
    _exit(0);  // no destructors: as after kill -9
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
}

std::vector<OutboxMessage> PayloadOfFinalUpdate(const Call& closed) {
  return {{"calls", closed.id + " " + std::string(ToText(closed.result)) + " " +
                        std::to_string(closed.update),
           1, false, true}};
}

TEST(CallLog, ReaderLeavesDeadCallsForAWriterAndWhoeverClosesThemQueuesTheBrokerUpdate) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  const Call ringing = MakeCall(kT0, 1, "0912", CallResult::Ringing);
  DieWithOpenCall(path, ringing);
  {
    const CallLog reader(path, CallLog::ReadOnly{});
    EXPECT_TRUE(reader.Find(ringing.id)->Open());
  }
  {
    // A writer that cannot build broker messages (simulate --db) closes it...
    CallLog other(path);
    EXPECT_EQ(other.Find(ringing.id)->result, CallResult::Interrupted);
    EXPECT_EQ(other.OutboxDepth(), 0u);
  }
  // ...and the service, which can, queues its message when it opens the log.
  CallLog service(path, PayloadOfFinalUpdate);
  const auto rows = service.OutboxPeek(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].message.payload, ringing.id + " interrupted 2");
  // Queued once only.
  CallLog again(path, PayloadOfFinalUpdate);
  EXPECT_EQ(again.OutboxDepth(), 1u);
}

TEST(CallLog, ReaderNeedsNoWriteAccess) {
  TempDir dir;
  const std::string folder = dir / "ro";
  Tmpfs mount(folder, "size=4m");
  if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string path = folder + "/calls.db";
  const Call missed = MakeCall(kT0, 1, "0912", CallResult::Missed);
  const Call ringing = MakeCall(kT0 + 1000, 2, "0913", CallResult::Ringing);
  CallLog(path).Store(missed);
  DieWithOpenCall(path, ringing);
  ASSERT_TRUE(mount.RemountReadOnly());
  const CallLog reader(path, CallLog::ReadOnly{});
  const auto calls = reader.Query(CallQuery{}).calls;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], ringing);  // left open: a reader closes nothing
  EXPECT_EQ(calls[1], missed);
  EXPECT_THROW(CallLog{path}, CallLogError);  // a writer is refused there
}

TEST(CallLog, OpensOnlyAnEmptyFileOrItsOwn) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  std::ofstream(path).close();  // empty: taken over
  { CallLog log(path); log.Store(MakeCall(kT0, 1, "0912", CallResult::Missed)); }
  EXPECT_EQ(CallLog(path, CallLog::ReadOnly{}).Query(CallQuery{}).calls.size(), 1u);
  const std::string empty = dir / "empty.db";
  std::ofstream(empty).close();
  EXPECT_TRUE(CallLog(empty, CallLog::ReadOnly{}).Query(CallQuery{}).calls.empty());
  EXPECT_EQ(fs::file_size(empty), 0u);  // a reader leaves it as it is
}

TEST(CallLog, RefusesALockFileThatIsASymbolicLink) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  const std::string target = dir / "elsewhere";
  fs::create_symlink(target, path + ".lock");
  for (bool reading : {false, true}) {
    try {
      if (reading) {
        { std::ofstream(path).close(); }
        CallLog log(path, CallLog::ReadOnly{});
      } else {
        CallLog log(path);
      }
      FAIL() << "opened";
    } catch (const CallLogError& e) {
      EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST(CallLog, SyncsEveryCommitToTheDisk) {
  TempDir dir;
  CallLog log(dir / "calls.db");
  // kill -9 tests cannot tell FULL from NORMAL (the OS cache survives them);
  // a power cut can.
  EXPECT_EQ(log.Settings(), (CallLog::Durability{"wal", "full"}));
}

TEST(CallLog, KeepsEveryUpdateOfACall) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  Call c = MakeCall(kT0, 1, "0912", CallResult::Ringing);
  std::vector<Call> states;
  {
    CallLog log(path);
    log.Store(MakeCall(kT0 - 5000, 2, "0999", CallResult::Missed));
    for (int update = 1; update <= 4; ++update) {
      c.update = update;
      c.rings = update;
      if (update == 3) c.result = CallResult::Answered, c.answeredAt = kT0 + 3000;
      if (update == 4) c.endedAt = kT0 + 9000, c.talkSeconds = 6;
      states.push_back(c);
      EXPECT_EQ(log.Store(c), update + 1);
    }
    EXPECT_EQ(log.Store(states[1]), 5);  // late and older: not kept again
    // The same update again (a retry, a replay): not a second row or message.
    EXPECT_EQ(log.Store(states[3], {{"calls", c.id, 1, false, true}}), 5);
    EXPECT_EQ(log.OutboxDepth(), 0u);
    EXPECT_EQ(log.LastSeq(), 5);
  }
  CallLog log(path);
  const auto updates = log.Updates(c.id);
  ASSERT_EQ(updates.size(), 4u);
  for (size_t i = 0; i < updates.size(); ++i) {
    EXPECT_EQ(updates[i].call, states[i]);
    EXPECT_EQ(updates[i].seq, int64_t(i) + 2);
    EXPECT_TRUE(updates[i].storedAt);
  }
  const auto changed = log.ChangedSince(2, 10);
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[0].second, states[1]);
  EXPECT_EQ(changed[2].second, states[3]);
  EXPECT_TRUE(log.Updates("no-such-id").empty());
  EXPECT_EQ(log.FirstSeqStoredSince(0), 1);
  EXPECT_FALSE(log.FirstSeqStoredSince(std::numeric_limits<int64_t>::max()));
}

// The second schema, as the release before the update history wrote it.
constexpr const char* kVersion2 = R"(
  CREATE TABLE outbox(
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    topic TEXT NOT NULL, payload BLOB NOT NULL,
    qos INTEGER NOT NULL, retain INTEGER NOT NULL, is_call_update INTEGER NOT NULL);
  CREATE INDEX calls_started ON calls(started_at, id);
  CREATE INDEX calls_number ON calls(number, started_at);
  CREATE INDEX calls_number_standard ON calls(number_standard, started_at);
  CREATE INDEX calls_seq ON calls(seq);
  CREATE INDEX calls_open ON calls(ended_at) WHERE ended_at IS NULL;
  UPDATE calls SET ended_at = started_at + 5000, result = 'interrupted' WHERE ended_at IS NULL;
  INSERT INTO outbox(topic, payload, qos, retain, is_call_update) VALUES ('t', 'p', 1, 0, 1);
  PRAGMA user_version = 2;
)";

TEST(CallLog, MigratesFromTheSecondSchemaKeepingEachCallsLatestUpdate) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  Sql(path, std::string(kVersion1) + kVersion2);
  CallLog log(path);
  const auto updates = log.Updates("019b1a2b-3c4d-7e5f-8a6b-7c8d9e0f1a2b");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].seq, 1);
  EXPECT_EQ(updates[0].call.update, 4);
  // Rows from before outputs were told apart are MQTT's.
  ASSERT_EQ(log.OutboxPeek(10, "mqtt").size(), 1u);
  EXPECT_EQ(log.OutboxPeek(10, "mqtt")[0].message.sink, "mqtt");
  EXPECT_EQ(log.OutboxDepth("webhook:crm"), 0u);
  EXPECT_EQ(log.LastSeq(), 2);
  Call later = *log.Find("019b1a2b-3c4d-7e5f-8a6b-7c8d9e0f1a2b");
  later.update = 5;
  EXPECT_EQ(log.Store(later), 3);
  EXPECT_EQ(log.Updates(later.id).size(), 2u);
}

TEST(CallLog, UpdatesStoredAtOnceAreEachCommittedBeforeStoreReturns) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  CallLog log(path);
  std::vector<std::thread> boxes;
  std::atomic<int> unseen{0};
  for (int b = 0; b < 8; ++b) {
    boxes.emplace_back([&, b] {
      // Another connection, as another process would read it.
      const CallLog reader(path, CallLog::ReadOnly{});
      Call c = MakeCall(kT0 + b, b, "0912", CallResult::Ringing);
      for (int update = 1; update <= 20; ++update) {
        c.update = update;
        c.rings = update;
        const auto seq = log.Store(c, {{"calls", c.id, 1, false, true}});
        const auto stored = reader.Updates(c.id);
        if (!seq || stored.empty() || stored.back().seq != seq || stored.back().call != c) ++unseen;
      }
    });
  }
  for (auto& box : boxes) box.join();
  EXPECT_EQ(unseen, 0);
  EXPECT_EQ(log.LastSeq(), 160);
  EXPECT_EQ(log.OutboxDepth(), 160u);
}

// The state of a thread of this process ('R' running, 'S' asleep), from /proc.
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t end = line.rfind(')');  // the name may hold spaces and parentheses
  return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

// Updates that arrive while a commit is in flight wait for it and then share
// one transaction: the first Store's sync is held until every other thread
// sleeps in its own Store (a thread asleep there has joined the next group:
// nothing else in Store sleeps while no other thread runs).
TEST(CallLog, UpdatesArrivingDuringACommitShareTheNextOne) {
  constexpr int kLate = 7;
  TempDir dir;
  SyncCountingVfs disk;
  std::mutex held;
  std::condition_variable changed;
  bool hold = false, inSync = false, release = false;
  disk.beforeWalSync = [&] {
    std::unique_lock lock(held);
    if (!hold || inSync) return;  // only the first sync after hold is set is held
    inSync = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::optional<int64_t>> seqs(kLate + 1);
  std::vector<std::thread> threads;
  {
    CallLog log(dir / "calls.db");
    log.Store(MakeCall(kT0 - kDay, 1, "0913", CallResult::Missed));
    disk.Reset();
    {
      std::lock_guard lock(held);
      hold = true;
    }
    threads.emplace_back([&] { seqs[0] = log.Store(MakeCall(kT0, 1, "0912", CallResult::Missed)); });
    {
      std::unique_lock lock(held);
      ASSERT_TRUE(changed.wait_until(lock, giveUp, [&] { return inSync; }));
    }
    std::vector<std::atomic<pid_t>> tids(kLate);
    for (int i = 0; i < kLate; ++i) {
      threads.emplace_back([&, i] {
        tids[size_t(i)] = gettid();
        seqs[size_t(i) + 1] =
            log.Store(MakeCall(kT0 + 1 + i, 2, "0914" + std::to_string(i), CallResult::Missed));
      });
    }
    auto allAsleep = [&] {
      for (const auto& tid : tids)
        if (tid == 0 || ThreadState(tid) != 'S') return false;
      return true;
    };
    while (!(allAsleep() && allAsleep()) && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
      std::lock_guard lock(held);
      release = true;
    }
    changed.notify_all();
    for (auto& t : threads) t.join();
    EXPECT_EQ(disk.WalSyncs(), 2);  // the held commit, and one for the seven that waited
    EXPECT_EQ(log.LastSeq(), kLate + 2);
  }
  std::set<int64_t> distinct;
  for (const auto& seq : seqs) {
    ASSERT_TRUE(seq);
    distinct.insert(*seq);
  }
  EXPECT_EQ(distinct.size(), size_t(kLate + 1));
  EXPECT_EQ(seqs[0], 2);
}

// A burst: the updates of several boxes' calls, two per call, in the order
// they happened.
std::vector<UpdateToStore> Burst(int boxes, int64_t at) {
  std::vector<Call> calls;
  for (int b = 0; b < boxes; ++b) {
    calls.push_back(MakeCall(at + b, b, "0912" + std::to_string(b), CallResult::Ringing));
    calls.back().box = "usb-box-" + std::to_string(b);
  }
  std::vector<UpdateToStore> burst;
  for (int update = 1; update <= 2; ++update) {
    for (Call c : calls) {
      c.update = update;
      c.rings = update;
      c.name = std::string(300, 'n');
      burst.push_back({c, {{"calls", c.id + "/" + std::to_string(update), 1, false, true}}});
    }
  }
  return burst;
}

TEST(CallLog, ABatchIsOneCommitWithASequenceNumberPerUpdateInOrder) {
  TempDir dir;
  SyncCountingVfs disk;
  CallLog log(dir / "calls.db");
  log.Store(MakeCall(kT0 - kDay, 1, "0913", CallResult::Missed));
  const auto burst = Burst(6, kT0);
  const uint64_t commitsBefore = log.CommitLatency().count;
  disk.Reset();
  const auto seqs = log.StoreAll(burst);
  EXPECT_EQ(log.CommitLatency().count, commitsBefore + 1);
  EXPECT_EQ(disk.WalSyncs(), 1);  // one transaction, one sync, for the 12 updates
  ASSERT_EQ(seqs.size(), burst.size());
  for (size_t i = 0; i < burst.size(); ++i) {
    EXPECT_EQ(seqs[i], int64_t(i) + 2);
    const auto updates = log.Updates(burst[i].call.id);
    const size_t nth = size_t(burst[i].call.update) - 1;
    ASSERT_GT(updates.size(), nth);
    EXPECT_EQ(updates[nth].seq, seqs[i]);
    EXPECT_EQ(updates[nth].call, burst[i].call);
  }
  const auto outbox = log.OutboxPeek(100);
  ASSERT_EQ(outbox.size(), burst.size());
  for (size_t i = 0; i < burst.size(); ++i) EXPECT_EQ(outbox[i].message, burst[i].outbox[0]);
  EXPECT_TRUE(log.StoreAll({}).empty());
}

TEST(CallLog, ABatchOnAFullDiskIsKeptWholeAndStoredInOrderLater) {
  TempDir dir;
  const std::string mountPoint = dir / "small";
  Tmpfs small(mountPoint, "size=2m");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  CallLog log(mountPoint + "/calls.db");
  const auto before = Burst(4, kT0);
  for (const auto& seq : log.StoreAll(before)) EXPECT_TRUE(seq);
  FillDisk(mountPoint + "/filler");
  // Batches until the disk refuses one: it is kept whole, none of it stored.
  std::vector<UpdateToStore> refused;
  for (int round = 1; round <= 100 && refused.empty(); ++round) {
    const auto burst = Burst(8, kT0 + round * kDay);
    const auto seqs = log.StoreAll(burst);
    const auto storedCount = std::count_if(seqs.begin(), seqs.end(), [](auto s) { return bool(s); });
    ASSERT_TRUE(storedCount == 0 || storedCount == int(seqs.size())) << "half a batch stored";
    if (storedCount == 0) refused = burst;
  }
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(log.PendingCount(), 8u);  // one per call: its later update replaces the earlier
  const int64_t lastStored = log.LastSeq();
  for (const auto& u : before) EXPECT_EQ(log.Updates(u.call.id).size(), 2u);  // kept on disk
  // A late, older update of a call waiting in memory does not replace it
  // (trying to store it may write some of what waits, in order).
  log.Store(refused[7].call);

  fs::remove(mountPoint + "/filler");
  EXPECT_TRUE(log.RetryPending());
  EXPECT_EQ(log.PendingCount(), 0u);
  int64_t previous = lastStored;
  for (int b = 0; b < 8; ++b) {
    const UpdateToStore& latest = refused[size_t(8 + b)];
    EXPECT_EQ(log.Find(latest.call.id), latest.call);
    const auto seq = log.Updates(latest.call.id).back().seq;
    EXPECT_EQ(seq, previous + 1);  // in order
    previous = seq.value_or(previous);
  }
  // Every message of the refused batch went out with it, those of the
  // replaced updates too.
  const auto rows = log.OutboxPeek(100000);
  ASSERT_GE(rows.size(), refused.size());
  std::multiset<std::string> stored, sent;
  for (auto row = rows.end() - std::ptrdiff_t(refused.size()); row != rows.end(); ++row)
    stored.insert(row->message.payload);
  for (const auto& u : refused) sent.insert(u.outbox[0].payload);
  EXPECT_EQ(stored, sent);
}

TEST(CallLog, DefaultPathFollowsXdgStateHome) {
  const char* saved = getenv("XDG_STATE_HOME");
  const std::string keep = saved ? saved : "";
  setenv("XDG_STATE_HOME", "/var/state-test", 1);
  EXPECT_EQ(CallLog::DefaultPath(), "/var/state-test/kestrune/calls.db");
  setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", getenv("HOME") ? getenv("HOME") : "/root", 1);
  EXPECT_EQ(CallLog::DefaultPath(), std::string(getenv("HOME")) + "/.local/state/kestrune/calls.db");
  if (saved) setenv("XDG_STATE_HOME", keep.c_str(), 1); else unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace kestrune::calls
