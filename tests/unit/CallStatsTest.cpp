// SPDX-License-Identifier: Apache-2.0
#include "calls/CallStats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "calls/CallJson.h"
#include "calls/CallLog.h"
#include "calls/Uuid.h"

namespace kestrune::calls {
namespace {

namespace fs = std::filesystem;

constexpr int kTehran = 210;  // UTC+3:30

int64_t At(const char* utc) { return *ParseUtc(utc); }

struct Spec {
  const char* startedUtc;
  CallResult result;
  std::string number = "09121234567";
  std::string name = "";
  int line = 1;
  int rings = 1;
  int64_t talkSeconds = 0;
};

// A call log in a temporary folder, filled with the given calls.
class StatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/callstats-XXXXXX";
    folder_ = mkdtemp(name);
    path_ = folder_ + "/calls.db";
  }
  void TearDown() override { fs::remove_all(folder_); }

  void Store(const std::vector<Spec>& specs) {
    CallLog log(path_);
    for (const Spec& spec : specs) {
      Call call;
      call.startedAt = At(spec.startedUtc);
      call.id = NewUuidV7(call.startedAt);
      call.box = spec.line <= 2 ? "box-a" : "box-b";
      call.line = spec.line;
      call.direction = spec.result == CallResult::Outgoing ? Direction::Out : Direction::In;
      call.number = spec.result == CallResult::Outgoing ? "" : spec.number;
      call.numberStandard = call.number.empty() ? "" : "+98" + call.number.substr(1);
      call.name = spec.name;
      call.rings = spec.rings;
      call.result = spec.result;
      call.talkSeconds = spec.talkSeconds;
      if (spec.talkSeconds) call.answeredAt = call.startedAt + 5000;
      if (spec.result != CallResult::Ringing) call.endedAt = call.startedAt + 60000;
      call.update = 1;
      ASSERT_TRUE(log.Store(call));
    }
  }

  StatsReport Stats(const char* since, const char* until, StatsBucket bucket, int offset = kTehran,
                    int weekStart = 1, Calendar calendar = Calendar::Gregorian) {
    StatsQuery query;
    query.weekStart = weekStart;
    query.calendar = calendar;
    query.since = At(since);
    query.until = At(until);
    query.bucket = bucket;
    query.utcOffsetMinutes = offset;
    return ComputeStats(path_, query);
  }

  std::string folder_, path_;
};

TEST_F(StatsTest, DaysStartAtLocalMidnight) {
  // 20:29Z is 23:59 in Tehran, 20:30Z the next day's 00:00.
  Store({{"2026-12-13T20:29:00Z", CallResult::Missed}, {"2026-12-13T20:30:00Z", CallResult::Missed},
         {"2026-12-14T08:00:00Z", CallResult::Answered, "09121234567", "", 1, 3, 40}});
  const auto report = Stats("2026-12-12T20:30:00Z", "2026-12-14T20:30:00Z", StatsBucket::Day);
  ASSERT_EQ(report.series.size(), 2u);
  EXPECT_EQ(report.series[0].start, At("2026-12-12T20:30:00Z"));
  EXPECT_EQ(report.series[0].counts.missed, 1);
  EXPECT_EQ(report.series[1].start, At("2026-12-13T20:30:00Z"));
  EXPECT_EQ(report.series[1].counts.missed, 1);
  EXPECT_EQ(report.series[1].counts.answered, 1);
}

TEST_F(StatsTest, BucketsOfEachSizeCoverTheRangeWithEmptyOnesIncluded) {
  struct Case {
    StatsBucket bucket;
    const char* since;
    const char* until;
    size_t buckets;
    const char* firstStart;
    int weekStart = 1;
    Calendar calendar = Calendar::Gregorian;
  };
  // 2026-12-14 is a Monday: the week holding Sunday the 13th (local) began on
  // Monday the 7th, 00:00 in Tehran.
  const Case cases[] = {
      {StatsBucket::Hour, "2026-12-13T09:00:00Z", "2026-12-13T12:00:00Z", 4, "2026-12-13T08:30:00Z"},
      {StatsBucket::Day, "2026-12-01T00:00:00Z", "2026-12-08T00:00:00Z", 8, "2026-11-30T20:30:00Z"},
      {StatsBucket::Week, "2026-12-13T12:00:00Z", "2026-12-14T12:00:00Z", 2, "2026-12-06T20:30:00Z"},
      // Saturday the 12th began the Persian week holding Sunday the 13th.
      {StatsBucket::Week, "2026-12-13T12:00:00Z", "2026-12-14T12:00:00Z", 1, "2026-12-11T20:30:00Z", 6},
      // December 2026, and January 2027 to its 3rd.
      {StatsBucket::Month, "2026-12-10T00:00:00Z", "2027-01-03T00:00:00Z", 2, "2026-11-30T20:30:00Z"},
      // 1 Dey 1405 was 2026-12-22: Azar from 2026-11-22, then Dey.
      {StatsBucket::Month, "2026-12-10T00:00:00Z", "2027-01-03T00:00:00Z", 2, "2026-11-21T20:30:00Z", 1,
       Calendar::Persian},
  };
  Store({});
  for (const Case& c : cases) {
    const auto report = Stats(c.since, c.until, c.bucket, kTehran, c.weekStart, c.calendar);
    SCOPED_TRACE(c.since);
    EXPECT_EQ(report.series.size(), c.buckets);
    EXPECT_EQ(report.series.front().start, At(c.firstStart));
    for (const auto& bucket : report.series) EXPECT_EQ(bucket.counts.Total(), 0);
  }
}

// A call on each side of where a Persian month begins (1 Esfand 1405 is
// 2027-02-20, 00:00 in Tehran), and one on each side of a Gregorian month's.
TEST_F(StatsTest, MonthBucketsHoldTheCallsOfTheirCalendarsMonths) {
  Store({{"2027-01-31T20:29:00Z", CallResult::Missed}, {"2027-01-31T20:30:00Z", CallResult::Missed},
         {"2027-02-19T20:29:00Z", CallResult::Missed}, {"2027-02-19T20:30:00Z", CallResult::Missed}});
  const struct {
    Calendar calendar;
    std::vector<std::pair<const char*, int64_t>> buckets;  // start, calls
  } cases[] = {
      {Calendar::Gregorian, {{"2026-12-31T20:30:00Z", 1}, {"2027-01-31T20:30:00Z", 3}}},
      {Calendar::Persian, {{"2027-01-20T20:30:00Z", 3}, {"2027-02-19T20:30:00Z", 1}}},
  };
  for (const auto& c : cases) {
    const auto report =
        Stats("2027-01-25T00:00:00Z", "2027-02-25T00:00:00Z", StatsBucket::Month, kTehran, 1, c.calendar);
    ASSERT_EQ(report.series.size(), c.buckets.size());
    for (size_t i = 0; i < c.buckets.size(); ++i) {
      EXPECT_EQ(report.series[i].start, At(c.buckets[i].first)) << i;
      EXPECT_EQ(report.series[i].counts.Total(), c.buckets[i].second) << i;
    }
  }
}

TEST_F(StatsTest, RatesMeansAndTheWeekdayHourGrid) {
  Store({{"2026-12-14T05:00:00Z", CallResult::Answered, "09121234567", "", 1, 2, 30},
         {"2026-12-14T05:10:00Z", CallResult::Answered, "09121234567", "", 1, 4, 90},
         {"2026-12-14T05:20:00Z", CallResult::Missed, "09121234567", "", 1, 6},
         {"2026-12-14T05:30:00Z", CallResult::Outgoing, "", "", 1, 0, 60},
         {"2026-12-14T05:40:00Z", CallResult::Interrupted}});
  const auto report = Stats("2026-12-14T00:00:00Z", "2026-12-15T00:00:00Z", StatsBucket::Day);
  EXPECT_EQ(report.counts.Total(), 5);
  EXPECT_EQ(report.counts.outgoing, 1);
  EXPECT_EQ(report.counts.interrupted, 1);
  // Two of three decided incoming calls answered.
  EXPECT_DOUBLE_EQ(*report.answerRate, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(*report.missedRate, 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(*report.meanRingsBeforeAnswer, 3.0);    // the missed call's 6 rings do not count
  EXPECT_DOUBLE_EQ(*report.meanTalkSeconds, 60.0);          // 30, 90 and the outgoing 60
  // 05:00Z on Monday is 08:30 in Tehran; 05:30Z and later is 09:00.
  EXPECT_EQ(report.byWeekdayAndHour[1][8], 3);
  EXPECT_EQ(report.byWeekdayAndHour[1][9], 2);
}

TEST_F(StatsTest, NoCallsGiveNoRatesRatherThanZero) {
  Store({});
  const auto report = Stats("2026-12-14T00:00:00Z", "2026-12-15T00:00:00Z", StatsBucket::Day);
  EXPECT_EQ(report.counts.Total(), 0);
  EXPECT_FALSE(report.answerRate);
  EXPECT_FALSE(report.meanRingsBeforeAnswer);
  EXPECT_FALSE(report.meanTalkSeconds);
  EXPECT_TRUE(report.topCallers.empty());
}

TEST_F(StatsTest, TopCallersByIncomingCallsWithTheirLatestName) {
  Store({{"2026-12-14T05:00:00Z", CallResult::Missed, "09121234567", "S Ahmadi"},
         {"2026-12-14T06:00:00Z", CallResult::Answered, "09121234567", "Sara Ahmadi", 1, 1, 10},
         {"2026-12-14T07:00:00Z", CallResult::Missed, "09121234567", ""},
         {"2026-12-14T05:30:00Z", CallResult::Missed, "02188776655", "Office"},
         {"2026-12-14T05:45:00Z", CallResult::Outgoing}});
  const auto report = Stats("2026-12-14T00:00:00Z", "2026-12-15T00:00:00Z", StatsBucket::Day);
  ASSERT_EQ(report.topCallers.size(), 2u);
  EXPECT_EQ(report.topCallers[0].partyKey, "+989121234567");
  EXPECT_EQ(report.topCallers[0].number, "09121234567");
  EXPECT_EQ(report.topCallers[0].name, "Sara Ahmadi");
  EXPECT_EQ(report.topCallers[0].calls, 3);
  EXPECT_EQ(report.topCallers[0].missed, 2);
  EXPECT_EQ(report.topCallers[1].partyKey, "+982188776655");
  EXPECT_EQ(report.topCallers[1].calls, 1);
}

TEST_F(StatsTest, LineAndBoxFiltersAndTheRangeEnds) {
  Store({{"2026-12-14T05:00:00Z", CallResult::Missed, "09121234567", "", 1},
         {"2026-12-14T05:00:01Z", CallResult::Missed, "09121234567", "", 2},
         {"2026-12-14T05:00:02Z", CallResult::Missed, "09121234567", "", 3},
         {"2026-12-15T00:00:00Z", CallResult::Missed}});  // at until: outside
  StatsQuery query;
  query.since = At("2026-12-14T00:00:00Z");
  query.until = At("2026-12-15T00:00:00Z");
  EXPECT_EQ(ComputeStats(path_, query).counts.Total(), 3);
  query.line = 2;
  EXPECT_EQ(ComputeStats(path_, query).counts.Total(), 1);
  query.line.reset();
  query.box = "box-b";
  EXPECT_EQ(ComputeStats(path_, query).counts.Total(), 1);
}

TEST_F(StatsTest, RangesThatCannotBeAnsweredAreRefused) {
  Store({});
  EXPECT_THROW(Stats("2026-12-14T00:00:00Z", "2026-12-14T00:00:00Z", StatsBucket::Day), StatsRangeError);
  EXPECT_THROW(Stats("2020-01-01T00:00:00Z", "2026-12-14T00:00:00Z", StatsBucket::Hour), StatsRangeError);
  EXPECT_NO_THROW(Stats("2020-01-01T00:00:00Z", "2026-12-14T00:00:00Z", StatsBucket::Day));
}

}  // namespace
}  // namespace kestrune::calls
