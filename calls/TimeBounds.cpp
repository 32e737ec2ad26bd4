// SPDX-License-Identifier: Apache-2.0
#include "calls/TimeBounds.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include <date/date.h>
#include <date/tz.h>

namespace kestrune::calls {
namespace {

using std::chrono::milliseconds;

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

// Parses all of text with format into point; false when any is left over.
template <typename TimePoint>
bool ParseWhole(std::string_view text, const char* format, TimePoint& point) {
  std::istringstream in{std::string(text)};
  in >> date::parse(format, point);
  return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

}  // namespace

std::optional<int64_t> ParseTimeBound(std::string_view text, std::string_view zone) {
  if (text.size() < 10) return std::nullopt;
  // The time of day starts after the date with 'T' or a space.
  std::string normal(text);
  if (normal.size() > 10 && normal[10] == ' ') normal[10] = 'T';

  // With an offset (Z is +00:00): an instant, whatever the zone.
  date::sys_time<milliseconds> instant;
  for (const char* format : {"%FT%T%Ez", "%FT%T%z", "%FT%R%Ez", "%FT%R%z"}) {
    std::string withOffset = normal;
    if (withOffset.back() == 'Z') withOffset.replace(withOffset.size() - 1, 1, "+00:00");
    if (ParseWhole(withOffset, format, instant)) return instant.time_since_epoch().count();
  }

  // Without one: a local time, or a date's midnight, in the zone.
  date::local_time<milliseconds> local;
  bool parsed = false;
  for (const char* format : {"%FT%T", "%FT%R", "%F"})
    if (!parsed && ParseWhole(normal, format, local)) parsed = true;
  if (!parsed) return std::nullopt;
  try {
    const auto at = Zone(zone)->to_sys(local, date::choose::earliest);
    return at.time_since_epoch().count();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace kestrune::calls
