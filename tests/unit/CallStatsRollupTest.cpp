// SPDX-License-Identifier: Apache-2.0
// The statistics report, read from the rollup for whole quarter hours, equals
// a plain SQL fold over every call of the range, after updates that move
// calls from one result to another, a prune, and a migration from the schema
// before the rollup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "calls/CallLog.h"
#include "calls/CallStats.h"
#include "calls/Sqlite.h"
#include "calls/TimeBounds.h"
#include "calls/Uuid.h"
#include "tests/support/CallLogFiles.h"

namespace kestrune::calls {
namespace {

namespace fs = std::filesystem;
using sqlite::Database;
using sqlite::Statement;

constexpr int64_t kBase = 1765584000000;  // 2025-12-13T00:00Z
constexpr int64_t kDayMs = 86400000;
constexpr int kCalls = 400;

// Calls over ten days at any millisecond, on two boxes and three lines, in
// and out, from a dozen numbers (some known only as received, one received
// both ways). Each is stored ringing, then ended; every fifth then changes its
// result again. The oldest ended calls are pruned.
void BuildLog(const std::string& path) {
  std::mt19937 random(26);
  const auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const CallResult ends[] = {CallResult::Answered, CallResult::Missed, CallResult::Interrupted};
  std::vector<Call> calls;
  for (int i = 0; i < kCalls; ++i) {
    Call c;
    c.startedAt = kBase + int64_t(random() % uint32_t(10 * kDayMs / 1000)) * 1000 + pick(1000);
    if (i == 0) c.startedAt = kBase + 4 * kDayMs + 300123;  // in WithinOneSlot's quarter hour
    c.id = NewUuidV7(c.startedAt);
    c.box = pick(2) ? "box-a" : "box-b";
    c.line = 1 + pick(3);
    c.direction = pick(5) ? Direction::In : Direction::Out;
    if (c.direction == Direction::In) {
      const int n = pick(12);
      c.number = "0912100000" + std::to_string(n);
      c.numberStandard = n < 3 || n == 11 ? "" : "+98912100000" + std::to_string(n);
      if (n == 11) c.number = "+989121000003";  // 3's standard form, as received
      c.name = pick(3) ? "Caller " + std::to_string(pick(4)) : "";
    }
    c.rings = pick(7);
    c.update = 1;
    calls.push_back(c);
  }
  CallLog log(path);
  const auto store = [&] {
    std::vector<UpdateToStore> updates;
    for (const Call& c : calls) updates.push_back({c, {}});
    log.StoreAll(updates);
  };
  store();
  for (size_t i = 0; i < calls.size(); ++i) {
    Call& c = calls[i];
    c.update = 2;
    if (i % 40 == 0) continue;  // still ringing
    c.result = c.direction == Direction::Out ? CallResult::Outgoing : ends[pick(3)];
    if (c.result == CallResult::Answered || (c.result == CallResult::Outgoing && pick(2))) {
      c.answeredAt = c.startedAt + 4000;
      c.talkSeconds = 1 + pick(300);
    }
    c.endedAt = c.startedAt + 90000;
  }
  store();
  for (size_t i = 0; i < calls.size(); i += 5) {
    Call& c = calls[i];
    if (!c.endedAt || c.direction == Direction::Out) continue;
    c.update = 3;
    c.result = c.result == CallResult::Answered ? CallResult::Missed : CallResult::Answered;
    c.answeredAt.reset();
    c.talkSeconds = 0;
    if (c.result == CallResult::Answered) {
      c.answeredAt = c.startedAt + 2000;
      c.talkSeconds = 7;
    }
  }
  store();
  log.Prune({std::nullopt, kCalls - 40}, false, kBase + 20 * kDayMs);
}

// Closed and opened again: the calls its writer left ringing are closed.
void ReopenLog(const std::string& path) {
  { CallLog log(path); }
  CallLog log(path);
}

struct RangeCase {
  const char* name;
  int64_t since, until;
  StatsBucket bucket;
  int offset;
  std::optional<int> line;
  std::optional<std::string> box;
  int topCallers = 10;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

const RangeCase kRanges[] = {
    {"WholeLocalDaysInTehran", kBase - 210 * 60000, kBase + 10 * kDayMs - 210 * 60000,
     StatsBucket::Day, 210, {}, {}},
    {"EdgesOffEverySlotBoundary", kBase + 7 * 60000 + 13517, kBase + 6 * kDayMs + 3607001,
     StatsBucket::Hour, 210, {}, {}},
    {"WeeksInUtcOverTheWholeLog", kBase - 30 * kDayMs, kBase + 30 * kDayMs, StatsBucket::Week, 0,
     {}, {}},
    {"WeeksBehindUtc", kBase + 1, kBase + 11 * kDayMs - 1, StatsBucket::Week, -570, {}, {}},
    {"NepalQuarterHourOffsetWithABox", kBase + 2 * kDayMs + 999, kBase + 9 * kDayMs,
     StatsBucket::Day, 345, {}, "box-b"},
    {"OffsetOffTheQuarterHours", kBase + 12345, kBase + 8 * kDayMs + 54321, StatsBucket::Hour, 7,
     {}, {}},
    {"OneLine", kBase, kBase + 10 * kDayMs, StatsBucket::Day, 210, 2, {}},
    {"OneLineOfOneBox", kBase + 3 * kDayMs - 1, kBase + 10 * kDayMs + 1, StatsBucket::Hour, 60, 3,
     "box-a"},
    {"WithinOneSlot", kBase + 4 * kDayMs + 60000, kBase + 4 * kDayMs + 840000, StatsBucket::Hour,
     210, {}, {}},
    {"ThreeTopCallersOfAFewDays", kBase + 5 * kDayMs + 450000, kBase + 8 * kDayMs,
     StatsBucket::Day, 210, {}, {}, 3},
};

// The report as a plain SQL fold over every call of the range.
StatsReport Oracle(const std::string& path, const RangeCase& c) {
  Database db(path, SQLITE_OPEN_READONLY);
  const std::string calls =
      "(SELECT *, started_at + ?3 AS local, (started_at + ?3) / 86400000 AS day, "
      "party_key AS caller "
      "FROM calls WHERE started_at >= ?1 AND started_at < ?2 "
      "AND (?4 IS NULL OR line = ?4) AND (?5 IS NULL OR box = ?5))";
  const auto query = [&](const std::string& sql) {
    auto s = std::make_unique<Statement>(db, sql);
    s->Bind(1, c.since).Bind(2, c.until).Bind(3, int64_t(c.offset) * 60000);
    if (c.line) s->Bind(4, int64_t(*c.line)); else s->BindNull(4);
    if (c.box) s->Bind(5, *c.box); else s->BindNull(5);
    return s;
  };
  const auto add = [](ResultCounts& counts, const std::string& result, int64_t n) {
    (result == "answered"      ? counts.answered
     : result == "missed"      ? counts.missed
     : result == "outgoing"    ? counts.outgoing
     : result == "interrupted" ? counts.interrupted
                               : counts.ringing) += n;
  };
  StatsReport r;
  const int64_t offset = int64_t(c.offset) * 60000;
  const int64_t size = c.bucket == StatsBucket::Hour ? 3600000
                       : c.bucket == StatsBucket::Day ? kDayMs
                                                      : 7 * kDayMs;
  const auto bucketOf = [&](int64_t local) {
    return c.bucket == StatsBucket::Week ? ((local / kDayMs + 3) / 7 * 7 - 3) * kDayMs
                                         : local / size * size;
  };
  for (int64_t b = bucketOf(c.since + offset); b < c.until + offset; b += size)
    r.series.push_back({b - offset, {}});
  for (auto s = query("SELECT result, local, count(*) FROM " + calls + " GROUP BY 1, 2");
       s->Step();) {
    add(r.counts, s->Text(0), s->Int(2));
    const int64_t local = s->Int(1);
    const size_t bucket = size_t((bucketOf(local) - bucketOf(c.since + offset)) / size);
    add(r.series[bucket].counts, s->Text(0), s->Int(2));
    r.byWeekdayAndHour[(local / kDayMs + 4) % 7][local % kDayMs / 3600000] += s->Int(2);
  }
  if (const auto decided = r.counts.answered + r.counts.missed) {
    r.answerRate = double(r.counts.answered) / double(decided);
    r.missedRate = double(r.counts.missed) / double(decided);
  }
  for (auto s = query("SELECT sum(rings), count(*) FROM " + calls +
                      " WHERE direction = 'in' AND result = 'answered'");
       s->Step();)
    if (s->Int(1)) r.meanRingsBeforeAnswer = double(s->Int(0)) / double(s->Int(1));
  for (auto s = query("SELECT sum(talk_seconds), count(*) FROM " + calls +
                      " WHERE answered_at IS NOT NULL");
       s->Step();)
    if (s->Int(1)) r.meanTalkSeconds = double(s->Int(0)) / double(s->Int(1));
  for (auto s = query("SELECT caller, count(*), sum(result = 'missed'), (SELECT name FROM " +
                      calls +
                      " n WHERE n.caller = c.caller AND direction = 'in' AND name <> '' "
                      "ORDER BY started_at DESC, id DESC LIMIT 1), (SELECT number FROM " + calls +
                      " n WHERE n.caller = c.caller AND direction = 'in' "
                      "ORDER BY started_at DESC, id DESC LIMIT 1) FROM " + calls +
                      " c WHERE direction = 'in' AND (caller GLOB '+*' OR caller GLOB '[0-9]*' OR "
                      "caller GLOB 'service:*') GROUP BY 1 ORDER BY 2 DESC, 1 "
                      "LIMIT " + std::to_string(c.topCallers));
       s->Step();)
    r.topCallers.push_back({s->Text(0), s->Text(4), s->Text(3), s->Int(1), s->Int(2)});
  return r;
}

auto Tuple(const ResultCounts& c) {
  return std::tuple(c.ringing, c.answered, c.missed, c.outgoing, c.interrupted);
}

void ExpectSame(const StatsReport& got, const StatsReport& want) {
  EXPECT_EQ(Tuple(got.counts), Tuple(want.counts));
  EXPECT_EQ(got.answerRate, want.answerRate);
  EXPECT_EQ(got.missedRate, want.missedRate);
  EXPECT_EQ(got.meanRingsBeforeAnswer, want.meanRingsBeforeAnswer);
  EXPECT_EQ(got.meanTalkSeconds, want.meanTalkSeconds);
  ASSERT_EQ(got.series.size(), want.series.size());
  for (size_t i = 0; i < got.series.size(); ++i) {
    EXPECT_EQ(got.series[i].start, want.series[i].start) << "bucket " << i;
    EXPECT_EQ(Tuple(got.series[i].counts), Tuple(want.series[i].counts)) << "bucket " << i;
  }
  EXPECT_EQ(got.byWeekdayAndHour, want.byWeekdayAndHour);
  ASSERT_EQ(got.topCallers.size(), want.topCallers.size());
  for (size_t i = 0; i < got.topCallers.size(); ++i) {
    const TopCaller &g = got.topCallers[i], &w = want.topCallers[i];
    EXPECT_EQ(std::tie(g.partyKey, g.number, g.name, g.calls, g.missed),
              std::tie(w.partyKey, w.number, w.name, w.calls, w.missed))
        << "caller " << i;
  }
}

StatsReport Report(const std::string& path, const RangeCase& c) {
  StatsQuery q;
  q.since = c.since;
  q.until = c.until;
  q.bucket = c.bucket;
  q.utcOffsetMinutes = c.offset;
  q.line = c.line;
  q.box = c.box;
  q.topCallers = c.topCallers;
  return ComputeStats(path, q);
}

class StatsRollup : public ::testing::TestWithParam<RangeCase> {
 protected:
  static void SetUpTestSuite() {
    char name[] = "/tmp/statsrollup-XXXXXX";
    folder_ = mkdtemp(name);
    BuildLog(folder_ + "/calls.db");
    ReopenLog(folder_ + "/calls.db");
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }
  static std::string Log() { return folder_ + "/calls.db"; }
  static inline std::string folder_;
};

TEST_P(StatsRollup, EqualsAFoldOverEveryCall) {
  const StatsReport want = Oracle(Log(), GetParam());
  ASSERT_GT(want.counts.Total(), 0);
  ExpectSame(Report(Log(), GetParam()), want);
}

INSTANTIATE_TEST_SUITE_P(Ranges, StatsRollup, testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.name); });

// A log written before the rollup existed gets one equal to the rollup kept
// call by call, and so the same reports.
TEST_F(StatsRollup, MigrationFillsTheRollupFromTheCallsStored) {
  const std::string old = folder_ + "/before-rollup.db";
  {
    Database db(Log(), SQLITE_OPEN_READWRITE);
    db.Exec("VACUUM INTO '" + old + "'");
  }
  {
    Database db(old, SQLITE_OPEN_READWRITE);
    db.Exec(R"(DROP TRIGGER call_rollup_insert; DROP TRIGGER caller_totals_insert;
        DROP TRIGGER call_rollup_delete; DROP TRIGGER call_rollup_update;
        DROP TABLE call_rollup; DROP TABLE caller_totals; PRAGMA user_version = 6;)");
    // And what the schemas after the rollup added.
    db.Exec(kWithoutPartyKeys);
  }
  { CallLog migrated(old); }
  const auto rows = [](const std::string& path, const std::string& sql) {
    Database db(path, SQLITE_OPEN_READONLY);
    std::vector<std::string> out;
    for (Statement s(db, sql); s.Step();) out.push_back(s.Text(0));
    return out;
  };
  for (const char* sql : {"SELECT slot || box || line || ',' || ringing || ',' || answered || "
                          "',' || missed || ',' || outgoing || ',' || interrupted || ',' || "
                          "in_answered || ',' || in_answered_rings || ',' || talked || ',' || "
                          "talk_seconds "
                          "FROM call_rollup ORDER BY slot, box, line",
                          "SELECT number || ',' || calls FROM caller_totals ORDER BY number"}) {
    const auto kept = rows(Log(), sql);
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(rows(old, sql), kept);
  }
  EXPECT_EQ(rows(old, "PRAGMA user_version"),
            std::vector<std::string>{std::to_string(CallLog::kSchemaVersion)});
  ExpectSame(Report(old, kRanges[0]), Oracle(old, kRanges[0]));
}

}  // namespace
}  // namespace kestrune::calls
