// SPDX-License-Identifier: Apache-2.0
#include "service/http/StatsApi.h"

#include <charconv>
#include <mutex>
#include <set>
#include <stdexcept>

#include "calls/CallJson.h"
#include "calls/TimeBounds.h"
#include "numbers/PartyKey.h"
#include "service/http/ApiError.h"

namespace kestrune::service {
namespace {

constexpr int64_t kDefaultRangeMs = int64_t(30) * 24 * 3600 * 1000;


nlohmann::json Counts(const calls::ResultCounts& counts) {
  return {{"ringing", counts.ringing},   {"answered", counts.answered},
          {"missed", counts.missed},     {"outgoing", counts.outgoing},
          {"interrupted", counts.interrupted}, {"total", counts.Total()}};
}

nlohmann::json Optional(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json E164OrNull(const std::string& key) {
  const std::string_view e164 = numbers::E164OfKey(key);
  return e164.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::string(e164));
}

}  // namespace

calls::StatsQuery ParseStatsQuery(const Target& target, int64_t nowMs, int localUtcOffsetMinutes) {
  static const std::set<std::string> known = {"since", "until", "bucket", "offset", "line", "box",
                                               "calendar", "week_start"};
  calls::StatsQuery query;
  query.until = nowMs;
  query.utcOffsetMinutes = localUtcOffsetMinutes;
  std::optional<int64_t> since;
  for (const auto& [name, value] : target.params) {
    if (!known.contains(name)) throw ApiError(ErrorCode::kBadParameter, "unknown parameter '" + name + "'", name);
    if (name == "since" || name == "until") {
      const auto at = calls::ParseTimeBound(value);
      if (!at) throw BadParameter(name, std::string("expected a time such as ") + calls::kTimeBoundForms);
      if (name == "since") since = *at;
      else query.until = *at;
    } else if (name == "bucket") {
      if (value == "hour") query.bucket = calls::StatsBucket::Hour;
      else if (value == "day") query.bucket = calls::StatsBucket::Day;
      else if (value == "week") query.bucket = calls::StatsBucket::Week;
      else if (value == "month") query.bucket = calls::StatsBucket::Month;
      else throw BadParameter("bucket", "expected hour, day, week or month");
    } else if (name == "calendar") {
      if (value == "gregorian") query.calendar = calls::Calendar::Gregorian;
      else if (value == "persian") query.calendar = calls::Calendar::Persian;
      else throw BadParameter("calendar", "expected gregorian or persian");
    } else if (name == "week_start") {
      query.weekStart = IntegerParameter(name, value, 0, 6);
    } else if (name == "offset") {
      query.utcOffsetMinutes = IntegerParameter(name, value, -14 * 60, 14 * 60);
    } else if (name == "line") {
      query.line = IntegerParameter(name, value, 0, 255);
    } else if (name == "box") {
      if (value.empty() || value.size() > 256) throw BadParameter("box", "expected 1 to 256 characters");
      query.box = value;
    }
  }
  query.since = since.value_or(query.until - kDefaultRangeMs);
  return query;
}

std::optional<calls::StatsReport> ComputeStatsUnlessBusy(const std::string& logPath,
                                                         const calls::StatsQuery& query) {
  static std::mutex busy;
  std::unique_lock lock(busy, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return calls::ComputeStats(logPath, query);
}

nlohmann::json StatsJson(const calls::StatsQuery& query, const calls::StatsReport& report) {
  static const char* const kBuckets[] = {"hour", "day", "week", "month"};
  nlohmann::json series = nlohmann::json::array();
  for (const auto& bucket : report.series) {
    auto entry = Counts(bucket.counts);
    entry["start"] = calls::FormatUtc(bucket.start);
    series.push_back(std::move(entry));
  }
  nlohmann::json top = nlohmann::json::array();
  for (const auto& caller : report.topCallers)
    top.push_back({{"party_key", caller.partyKey},
                   {"party_e164", E164OrNull(caller.partyKey)},
                   {"number", caller.number},
                   {"name", caller.name},
                   {"calls", caller.calls},
                   {"missed", caller.missed}});
  return {{"since", calls::FormatUtc(query.since)},
          {"until", calls::FormatUtc(query.until)},
          {"bucket", kBuckets[int(query.bucket)]},
          {"utc_offset_minutes", query.utcOffsetMinutes},
          {"week_start", query.weekStart},
          {"calendar", query.calendar == calls::Calendar::Persian ? "persian" : "gregorian"},
          {"counts", Counts(report.counts)},
          {"answer_rate", Optional(report.answerRate)},
          {"missed_rate", Optional(report.missedRate)},
          {"mean_rings_before_answer", Optional(report.meanRingsBeforeAnswer)},
          {"mean_talk_seconds", Optional(report.meanTalkSeconds)},
          {"series", std::move(series)},
          {"by_weekday_and_hour", report.byWeekdayAndHour},
          {"top_callers", std::move(top)}};
}

}  // namespace kestrune::service
