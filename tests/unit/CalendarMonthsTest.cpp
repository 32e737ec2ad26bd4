// SPDX-License-Identifier: Apache-2.0
#include "calls/CalendarMonths.h"

#include <gtest/gtest.h>

#include "calls/CallJson.h"
#include "calls/Milliseconds.h"

namespace kestrune::calls {
namespace {

int64_t Day(const char* date) { return *ParseUtc(std::string(date) + "T00:00:00Z") / kDayMs; }

struct MonthCase {
  const char* day;
  Calendar calendar;
  const char* first;
  const char* next;
};

void PrintTo(const MonthCase& c, std::ostream* os) {
  *os << c.day << (c.calendar == Calendar::Persian ? " persian" : " gregorian");
}

class CalendarMonths : public ::testing::TestWithParam<MonthCase> {};

TEST_P(CalendarMonths, HoldTheDayBetweenTheirFirstDayAndTheNextMonths) {
  const MonthDays month = MonthHolding(Day(GetParam().day), GetParam().calendar);
  EXPECT_EQ(month.first, Day(GetParam().first));
  EXPECT_EQ(month.next, Day(GetParam().next));
}

INSTANTIATE_TEST_SUITE_P(
    Days, CalendarMonths,
    ::testing::Values(MonthCase{"2024-02-29", Calendar::Gregorian, "2024-02-01", "2024-03-01"},
                      MonthCase{"1900-02-28", Calendar::Gregorian, "1900-02-01", "1900-03-01"},
                      MonthCase{"1969-12-31", Calendar::Gregorian, "1969-12-01", "1970-01-01"},
                      // Farvardin 1404, 31 days.
                      MonthCase{"2025-03-21", Calendar::Persian, "2025-03-21", "2025-04-21"},
                      // Mehr 1404, the first month of 30 days.
                      MonthCase{"2025-10-22", Calendar::Persian, "2025-09-23", "2025-10-23"},
                      // Esfand of the leap year 1403 has 30 days, of 1404 29.
                      MonthCase{"2025-03-20", Calendar::Persian, "2025-02-19", "2025-03-21"},
                      MonthCase{"2026-03-20", Calendar::Persian, "2026-02-20", "2026-03-21"},
                      // Dey 1348, before the epoch of days.
                      MonthCase{"1970-01-01", Calendar::Persian, "1969-12-22", "1970-01-21"}),
    [](const auto& info) {
      return std::string(info.param.calendar == Calendar::Persian ? "Persian" : "Gregorian") + "_" +
             testing::PrintToString(info.index);
    });

}  // namespace
}  // namespace kestrune::calls
