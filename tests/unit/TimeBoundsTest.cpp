// SPDX-License-Identifier: Apache-2.0
// since/until as users write them: offsets, local times and plain dates in a
// time zone, and the clock changes of one with summer time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "calls/TimeBounds.h"

namespace kestrune::calls {
namespace {

struct BoundCase {
  std::string text;
  std::string zone;
  std::optional<int64_t> ms;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.text << " in " << c.zone; }

class TimeBounds : public testing::TestWithParam<BoundCase> {};

TEST_P(TimeBounds, Parse) {
  EXPECT_EQ(ParseTimeBound(GetParam().text, GetParam().zone), GetParam().ms);
}

constexpr int64_t k0530Z = 1797139800000;  // 2026-12-13T05:30:00Z

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeBounds,
    testing::Values(
        // An offset fixes the instant, whatever the zone.
        BoundCase{"2026-12-13T09:00+03:30", "UTC", k0530Z},
        BoundCase{"2026-12-13T09:00+0330", "Europe/Berlin", k0530Z},
        BoundCase{"2026-12-13 09:00:30.250+03:30", "UTC", k0530Z + 30250},
        BoundCase{"2026-12-13T09:00:30.25+03:30", "UTC", k0530Z + 30250},
        BoundCase{"2026-12-13T09:00:30.2509+03:30", "UTC", k0530Z + 30250},
        BoundCase{"2026-12-13T05:30Z", "Asia/Tehran", k0530Z},
        BoundCase{"2026-12-13T05:30:00Z", "Asia/Tehran", k0530Z},
        BoundCase{"2026-12-13T00:30-05", "UTC", k0530Z},
        // Without one: the zone's local time, a date its midnight.
        BoundCase{"2026-12-13T09:00", "Asia/Tehran", k0530Z},
        BoundCase{"2026-12-13 09:00:00", "Asia/Tehran", k0530Z},
        BoundCase{"2026-12-13", "Asia/Tehran", 1797107400000},
        BoundCase{"2026-12-13", "UTC", 1797120000000},
        // Summer time: a skipped local time is the change's instant, a
        // repeated one its first occurrence.
        BoundCase{"2026-03-29T02:30", "Europe/Berlin", 1774746000000},
        BoundCase{"2026-10-25T02:30", "Europe/Berlin", 1792888200000},
        // Not times.
        BoundCase{"2026-02-30", "UTC", std::nullopt},
        BoundCase{"2026-12-13T24:00", "UTC", std::nullopt},
        BoundCase{"2026-12-13T09:00+03:30x", "UTC", std::nullopt},
        BoundCase{"2026-12-13Z", "UTC", std::nullopt},
        BoundCase{"2026-12-13T09:00+03:60", "UTC", std::nullopt},
        // Seconds missing or malformed after their colon.
        BoundCase{"2026-12-13T09:00:", "UTC", std::nullopt},
        BoundCase{"2026-12-13T09:00:xx", "UTC", std::nullopt},
        BoundCase{"2026-12-13T09:00:30.", "UTC", std::nullopt},
        BoundCase{"2026-12-13T09:00:30." + std::string(100000, '1'), "UTC", std::nullopt},
        BoundCase{"yesterday", "UTC", std::nullopt}, BoundCase{"", "UTC", std::nullopt},
        BoundCase{"2026-12-13", "Nowhere/Atlantis", std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TimeBoundsZone, TheServiceZoneIsTzWhenItNamesOne) {
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  // The machine's own zone is UTC on most test machines: only a zone of
  // another offset shows that TZ, with or without its leading colon, is read.
  constexpr int64_t kTehranMidnight = 1797107400000;  // 2026-12-13T00:00+03:30
  for (const char* tz : {"Asia/Tehran", ":Asia/Tehran"}) {
    setenv("TZ", tz, 1);
    EXPECT_EQ(ParseTimeBound("2026-12-13T09:00"), k0530Z) << tz;
    EXPECT_EQ(FormatLocalTime(k0530Z), "2026-12-13 09:00:00+03:30") << tz;
    EXPECT_EQ(ParseTimeBound(FormatLocalTime(k0530Z + 59999)), k0530Z + 59000) << tz;
    EXPECT_EQ(LocalDayStart(k0530Z, 0), kTehranMidnight) << tz;
    EXPECT_EQ(LocalDayStart(kTehranMidnight, 1), kTehranMidnight - 86400000) << tz;
    EXPECT_EQ(LocalDayStart(kTehranMidnight - 1, 0), kTehranMidnight - 86400000) << tz;
  }
  setenv("TZ", ":UTC", 1);
  EXPECT_EQ(ParseTimeBound("2026-12-13"), 1797120000000);
  EXPECT_EQ(FormatLocalTime(k0530Z), "2026-12-13 05:30:00Z");
  EXPECT_EQ(FormatUtcTime(k0530Z), "2026-12-13 05:30:00Z");
  setenv("TZ", "America/New_York", 1);  // west of UTC, and on winter time
  EXPECT_EQ(FormatLocalTime(k0530Z), "2026-12-13 00:30:00-05:00");
  if (before) setenv("TZ", before->c_str(), 1); else unsetenv("TZ");
}

}  // namespace
}  // namespace kestrune::calls
