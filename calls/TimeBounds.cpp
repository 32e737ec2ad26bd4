// SPDX-License-Identifier: Apache-2.0
#include "calls/TimeBounds.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <regex>
#include <string>

#include <date/date.h>
#include <date/tz.h>

namespace kestrune::calls {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

const date::time_zone* Zone(std::string_view name) {
  if (!name.empty()) return date::locate_zone(std::string(name));
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view text = tz;
    if (text.front() == ':') text.remove_prefix(1);
    try {
      return date::locate_zone(std::string(text));
    } catch (const std::runtime_error&) {
      // A POSIX rule such as "EST5EDT" rather than a zone's name.
    }
  }
  return date::current_zone();
}

// The text is taken apart here rather than by date::parse: on a time whose
// seconds are missing or malformed, that casts an unset floating-point value
// to an integer (undefined behaviour), and these bounds come from the network.
// Groups: year, month, day; then hours, minutes, seconds, milliseconds and the
// offset (Z, +03:30, +0330 or -05), each optional as the forms allow.
const std::regex& BoundForm() {
  static const std::regex form(
      R"(^(\d{4})-(\d{1,2})-(\d{1,2}))"
      R"((?:[T ](\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d+))?)?)"
      R"((Z|([+-])(\d{1,2})(?::?(\d{2}))?)?)?$)");
  return form;
}

int Number(const std::ssub_match& group) { return group.matched ? std::stoi(group.str()) : 0; }

// The milliseconds of a fraction of a second: ".25" is 250, and digits past
// the third are dropped.
int FractionMs(const std::ssub_match& group) {
  if (!group.matched) return 0;
  std::string digits = group.str();
  digits.resize(3, '0');  // pads or truncates
  return std::stoi(digits);
}

// "YYYY-MM-DD HH:MM:SS" of a local or UTC time truncated to its second.
template <typename Clock>
std::string DayAndTime(const std::chrono::time_point<Clock, milliseconds>& at) {
  const auto day = date::floor<date::days>(at);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<seconds> hms{date::floor<seconds>(at - day)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()));
  return text;
}

}  // namespace

int64_t LocalDayStart(int64_t nowMs, int daysBefore) {
  const date::time_zone* zone = Zone({});
  const auto local = zone->to_local(date::sys_time<milliseconds>{milliseconds{nowMs}});
  const date::local_days day = date::floor<date::days>(local) - date::days{daysBefore};
  return zone->to_sys(date::local_time<milliseconds>{day}, date::choose::earliest)
      .time_since_epoch()
      .count();
}

std::string FormatLocalTime(int64_t ms) {
  const date::sys_time<milliseconds> at{milliseconds{ms}};
  const date::sys_info info = Zone({})->get_info(at);
  const auto local = date::local_time<milliseconds>{at.time_since_epoch() + info.offset};
  const auto offset = date::floor<minutes>(info.offset).count();
  if (offset == 0) return DayAndTime(local) + "Z";
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', int(std::abs(offset) / 60),
                int(std::abs(offset) % 60));
  return DayAndTime(local) + zone;
}

std::string FormatUtcTime(int64_t ms) {
  return DayAndTime(date::sys_time<milliseconds>{milliseconds{ms}}) + "Z";
}

std::optional<int64_t> ParseTimeBound(std::string_view text, std::string_view zone) {
  // std::regex matches recursively, so a long text could exhaust the stack;
  // no form is half this long.
  if (text.size() > 64) return std::nullopt;
  const std::string whole(text);
  std::smatch part;
  if (!std::regex_match(whole, part, BoundForm())) return std::nullopt;

  const date::year_month_day day{date::year{Number(part[1])},
                                 date::month{static_cast<unsigned>(Number(part[2]))},
                                 date::day{static_cast<unsigned>(Number(part[3]))}};
  const int hour = Number(part[4]), minute = Number(part[5]), second = Number(part[6]);
  if (!day.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const date::local_time<milliseconds> local =
      date::local_days{day} + hours{hour} + minutes{minute} + seconds{second} +
      milliseconds{FractionMs(part[7])};

  // With an offset (Z is +00:00): an instant, whatever the zone.
  if (part[8].matched) {
    const int offsetHours = Number(part[10]), offsetMinutes = Number(part[11]);
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    minutes offset = hours{offsetHours} + minutes{offsetMinutes};
    if (part[9].str() == "-") offset = -offset;
    return (local.time_since_epoch() - offset).count();
  }

  // Without one: a local time, or a date's midnight, in the zone.
  try {
    const auto at = Zone(zone)->to_sys(local, date::choose::earliest);
    return at.time_since_epoch().count();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace kestrune::calls
