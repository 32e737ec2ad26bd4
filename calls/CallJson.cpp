// SPDX-License-Identifier: Apache-2.0
#include "calls/CallJson.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "numbers/PartyKey.h"

namespace kestrune::calls {
namespace {

using namespace std::chrono;

nlohmann::json UtcOrNull(const std::optional<int64_t>& ms) {
  return ms ? nlohmann::json(FormatUtc(*ms)) : nlohmann::json(nullptr);
}

std::optional<int64_t> TimeFrom(const nlohmann::json& j) {
  if (j.is_null()) return std::nullopt;
  auto ms = ParseUtc(j.get<std::string>());
  if (!ms) throw std::invalid_argument("bad time: " + j.get<std::string>());
  return ms;
}

// A whole-number field within T's range. Call JSON also comes from the
// network (the broker's call messages), where a fraction or a number beyond
// the field's type would otherwise be cast: undefined for a floating-point
// value out of range, and silently another number for the rest.
template <typename T>
T Whole(const nlohmann::json& j, const char* key) {
  const nlohmann::json& value = j.at(key);
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n <= uint64_t(std::numeric_limits<T>::max())) return T(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<int64_t>();
    if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max()) return T(n);
  }
  throw std::invalid_argument(std::string(key) + ": expected a whole number of its range");
}

bool Number(std::string_view s, size_t at, size_t len, int& out) {
  if (at + len > s.size()) return false;
  for (size_t i = at; i < at + len; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return std::from_chars(s.data() + at, s.data() + at + len, out).ec == std::errc();
}

nlohmann::json PartyE164(const std::string& key) {
  const std::string_view e164 = numbers::E164OfKey(key);
  return e164.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::string(e164));
}

}  // namespace

std::string FormatUtc(int64_t ms) {
  const sys_time<milliseconds> t{milliseconds(ms)};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> hms{t - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()),
                int(hms.subseconds().count()));
  return text;
}

std::optional<int64_t> ParseUtc(std::string_view s) {
  int y, mo, d, h = 0, mi = 0, sec = 0, milli = 0;
  if (!Number(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Number(s, 5, 2, mo) ||
      s[7] != '-' || !Number(s, 8, 2, d))
    return std::nullopt;
  size_t at = 10;
  if (at < s.size()) {
    if ((s[at] != 'T' && s[at] != ' ') || !Number(s, at + 1, 2, h) || at + 3 >= s.size() ||
        s[at + 3] != ':' || !Number(s, at + 4, 2, mi))
      return std::nullopt;
    at += 6;
    if (at < s.size() && s[at] == ':') {
      if (!Number(s, at + 1, 2, sec)) return std::nullopt;
      at += 3;
      if (at < s.size() && s[at] == '.') {
        if (!Number(s, at + 1, 3, milli)) return std::nullopt;
        at += 4;
      }
    }
    if (at < s.size() && s[at] == 'Z') ++at;
    if (at != s.size()) return std::nullopt;
  }
  const year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  const auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) + milliseconds(milli);
  return t.time_since_epoch().count();
}

nlohmann::json ToJson(const Call& c) {
  return nlohmann::json{{"id", c.id},
                        {"box", c.box},
                        {"slot", c.slot},
                        {"line", c.line},
                        {"direction", ToText(c.direction)},
                        {"number", c.number},
                        {"number_standard", c.numberStandard},
                        {"name", c.name},
                        {"absence", c.absence},
                        {"checksum", c.checksum},
                        {"caller_date", c.callerDate},
                        {"waiting", c.waiting},
                        {"virtual", c.virtualBox},
                        {"started_at", FormatUtc(c.startedAt)},
                        {"answered_at", UtcOrNull(c.answeredAt)},
                        {"ended_at", UtcOrNull(c.endedAt)},
                        {"rings", c.rings},
                        {"result", ToText(c.result)},
                        {"talk_seconds", c.talkSeconds},
                        {"dialled", c.dialled},
                        {"update", c.update},
                        {"party_key", c.partyKey},
                        {"party_e164", PartyE164(c.partyKey)}};
}

Call CallFromJson(const nlohmann::json& j) {
  Call c;
  c.id = j.at("id").get<std::string>();
  c.box = j.at("box").get<std::string>();
  c.slot = Whole<int>(j, "slot");
  c.line = Whole<int>(j, "line");
  auto direction = DirectionFromText(j.at("direction").get<std::string>());
  auto result = ResultFromText(j.at("result").get<std::string>());
  if (!direction || !result) throw std::invalid_argument("bad direction or result");
  c.direction = *direction;
  c.result = *result;
  c.number = j.at("number").get<std::string>();
  c.numberStandard = j.at("number_standard").get<std::string>();
  c.name = j.at("name").get<std::string>();
  c.absence = j.at("absence").get<std::string>();
  c.checksum = j.at("checksum").get<std::string>();
  c.callerDate = j.at("caller_date").get<std::string>();
  c.waiting = j.at("waiting").get<bool>();
  c.virtualBox = j.at("virtual").get<bool>();
  auto started = TimeFrom(j.at("started_at"));
  if (!started) throw std::invalid_argument("started_at is null");
  c.startedAt = *started;
  c.answeredAt = TimeFrom(j.at("answered_at"));
  c.endedAt = TimeFrom(j.at("ended_at"));
  c.rings = Whole<int>(j, "rings");
  c.talkSeconds = Whole<int64_t>(j, "talk_seconds");
  c.dialled = j.at("dialled").get<std::string>();
  c.update = Whole<int64_t>(j, "update");
  // Absent from the messages of versions that had no identities.
  if (const auto key = j.find("party_key"); key != j.end()) c.partyKey = key->get<std::string>();
  return c;
}

}  // namespace kestrune::calls
