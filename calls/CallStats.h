// SPDX-License-Identifier: Apache-2.0
#pragma once
// Statistics over the call log: counts by result, answer and missed rates,
// rings before an answer, talk time, calls per time bucket, calls by hour of
// day and weekday, and the most frequent callers.
//
// Buckets, hours and weekdays are local times at a fixed offset from UTC (the
// caller's; a zone with daylight saving is off by an hour on one side of a
// change). Weeks start on the day asked for (Monday, as ISO 8601 has it,
// unless told), months are those of the calendar asked for.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "calls/CalendarMonths.h"

namespace kestrune::calls {

enum class StatsBucket { Hour, Day, Week, Month };

struct StatsQuery {
  int64_t since = 0, until = 0;  // startedAt range, UTC ms, since <= t < until
  StatsBucket bucket = StatsBucket::Day;
  int utcOffsetMinutes = 0;
  int weekStart = 1;                        // the first day of a week bucket, 0 = Sunday
  Calendar calendar = Calendar::Gregorian;  // whose months month buckets are
  std::optional<int> line;
  std::optional<std::string> box;
  int topCallers = 10;
};

struct ResultCounts {
  int64_t ringing = 0, answered = 0, missed = 0, outgoing = 0, interrupted = 0;
  int64_t Total() const { return ringing + answered + missed + outgoing + interrupted; }
};

struct BucketCounts {
  int64_t start = 0;  // UTC ms of the bucket's local start
  ResultCounts counts;
};

// Callers are told apart by their far party's key (numbers/PartyIdentity.h);
// only callers one can call back are ranked, not private or unavailable ones.
struct TopCaller {
  std::string partyKey;
  std::string number;  // as received on its latest call in the range
  std::string name;    // the latest name the network gave for it in the range, "" if none
  int64_t calls = 0, missed = 0;
};

struct StatsReport {
  ResultCounts counts;
  // Over incoming calls that ended answered or missed; nullopt when there are none.
  std::optional<double> answerRate, missedRate;
  std::optional<double> meanRingsBeforeAnswer;  // answered incoming calls
  std::optional<double> meanTalkSeconds;        // calls that were answered, either way
  std::vector<BucketCounts> series;             // every bucket of the range, oldest first
  std::array<std::array<int64_t, 24>, 7> byWeekdayAndHour{};  // [0] is Sunday
  std::vector<TopCaller> topCallers;            // incoming calls, most first
};

// The most buckets one report holds (an hour's buckets for over a year).
constexpr int64_t kMaxStatsBuckets = 10000;

class StatsRangeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Reads the log at path through a connection of its own, read only, so that
// it never waits for or holds up the writer. Whole quarter hours of the range
// come from the rollup the writer keeps (at an offset of whole quarter hours),
// so a year costs a few rows per quarter hour, not a row per call. Throws StatsRangeError when the
// range is empty or holds more than kMaxStatsBuckets buckets.
StatsReport ComputeStats(const std::string& path, const StatsQuery& query);

}  // namespace kestrune::calls
