// SPDX-License-Identifier: Apache-2.0
#include "calls/CallStats.h"

#include <algorithm>
#include <unordered_map>

#include <sqlite3.h>

#include "calls/Sqlite.h"

namespace kestrune::calls {
namespace {

constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kDayMs = 24 * kHourMs;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The local start of the bucket holding local time t (ms), as local ms.
int64_t LocalBucketStart(int64_t local, StatsBucket bucket) {
  switch (bucket) {
    case StatsBucket::Hour: return FloorDiv(local, kHourMs) * kHourMs;
    case StatsBucket::Day: return FloorDiv(local, kDayMs) * kDayMs;
    case StatsBucket::Week: {
      // 1970-01-01 was a Thursday: three days after a Monday.
      const int64_t day = FloorDiv(local, kDayMs);
      return (FloorDiv(day + 3, 7) * 7 - 3) * kDayMs;
    }
  }
  return local;
}

int64_t LocalBucketEnd(int64_t start, StatsBucket bucket) {
  return start + (bucket == StatsBucket::Hour ? kHourMs : bucket == StatsBucket::Day ? kDayMs : 7 * kDayMs);
}

void Count(ResultCounts& counts, const std::string& result) {
  if (result == "answered") ++counts.answered;
  else if (result == "missed") ++counts.missed;
  else if (result == "outgoing") ++counts.outgoing;
  else if (result == "interrupted") ++counts.interrupted;
  else ++counts.ringing;
}

}  // namespace

StatsReport ComputeStats(const std::string& path, const StatsQuery& query) {
  if (query.until <= query.since) throw StatsRangeError("until must be later than since");
  const int64_t offset = int64_t(query.utcOffsetMinutes) * 60 * 1000;
  const int64_t firstLocal = LocalBucketStart(query.since + offset, query.bucket);
  const int64_t lastLocal = query.until - 1 + offset;

  StatsReport report;
  for (int64_t local = firstLocal; local <= lastLocal; local = LocalBucketEnd(local, query.bucket)) {
    if (int64_t(report.series.size()) == kMaxStatsBuckets)
      throw StatsRangeError("the range holds more than " + std::to_string(kMaxStatsBuckets) +
                            " buckets: choose a larger bucket or a shorter range");
    report.series.push_back({local - offset, {}});
  }

  sqlite::Database db(path, SQLITE_OPEN_READONLY);
  sqlite::Statement select(db, R"(
      SELECT started_at, result, direction, rings, talk_seconds, answered_at IS NOT NULL,
             CASE number_standard WHEN '' THEN number ELSE number_standard END, name
      FROM calls
      WHERE started_at >= ?1 AND started_at < ?2
        AND (?3 IS NULL OR line = ?3) AND (?4 IS NULL OR box = ?4))");
  select.Bind(1, query.since).Bind(2, query.until);
  if (query.line) select.Bind(3, int64_t(*query.line));
  else select.BindNull(3);
  if (query.box) select.Bind(4, *query.box);
  else select.BindNull(4);

  struct Caller {
    int64_t calls = 0, missed = 0, lastStarted = 0;
    std::string name;
  };
  std::unordered_map<std::string, Caller> callers;
  int64_t ringsBeforeAnswer = 0, answeredIn = 0, talkSeconds = 0, talked = 0;
  while (select.Step()) {
    const int64_t started = select.Int(0);
    const std::string result = select.Text(1);
    const bool incoming = select.Text(2) == "in";
    Count(report.counts, result);

    const int64_t local = started + offset;
    const size_t index = size_t((LocalBucketStart(local, query.bucket) - firstLocal) /
                                (query.bucket == StatsBucket::Hour ? kHourMs : kDayMs) /
                                (query.bucket == StatsBucket::Week ? 7 : 1));
    if (index < report.series.size()) Count(report.series[index].counts, result);
    const int64_t day = FloorDiv(local, kDayMs);
    const int weekday = int((day % 7 + 7 + 4) % 7);  // the epoch's day was a Thursday
    const int hour = int((local - day * kDayMs) / kHourMs);
    ++report.byWeekdayAndHour[weekday][hour];

    if (select.Int(5)) {
      talkSeconds += select.Int(4);
      ++talked;
    }
    if (!incoming) continue;
    if (result == "answered") {
      ringsBeforeAnswer += select.Int(3);
      ++answeredIn;
    }
    std::string number = select.Text(6);
    if (number.empty()) continue;
    Caller& caller = callers[std::move(number)];
    ++caller.calls;
    caller.missed += result == "missed";
    if (std::string name = select.Text(7); !name.empty() && started >= caller.lastStarted) {
      caller.name = std::move(name);
      caller.lastStarted = started;
    }
  }

  const int64_t decided = report.counts.answered + report.counts.missed;
  if (decided) {
    report.answerRate = double(report.counts.answered) / double(decided);
    report.missedRate = double(report.counts.missed) / double(decided);
  }
  if (answeredIn) report.meanRingsBeforeAnswer = double(ringsBeforeAnswer) / double(answeredIn);
  if (talked) report.meanTalkSeconds = double(talkSeconds) / double(talked);

  for (auto& [number, caller] : callers)
    report.topCallers.push_back({number, std::move(caller.name), caller.calls, caller.missed});
  const size_t top = std::min<size_t>(report.topCallers.size(), size_t(std::max(0, query.topCallers)));
  std::partial_sort(report.topCallers.begin(), report.topCallers.begin() + top, report.topCallers.end(),
                    [](const TopCaller& a, const TopCaller& b) {
                      return a.calls != b.calls ? a.calls > b.calls : a.number < b.number;
                    });
  report.topCallers.resize(top);
  return report;
}

}  // namespace kestrune::calls
