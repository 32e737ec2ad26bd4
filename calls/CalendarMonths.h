// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where months begin in the Gregorian and the Solar Hijri calendars, in days
// since 1970-01-01. The Solar Hijri calendar is the arithmetic one of the
// 33-year cycle that ICU (and so the browsers' Intl, as fa-IR-u-ca-persian)
// follows: months 1 to 6 have 31 days, 7 to 11 have 30, the twelfth 29 or,
// in a leap year, 30.

#include <cstdint>

namespace kestrune::calls {

enum class Calendar { Gregorian, Persian };

// The first day of the month that holds day, and the first day of the month
// after it.
struct MonthDays {
  int64_t first = 0, next = 0;
};

MonthDays MonthHolding(int64_t day, Calendar calendar);

// a / b rounded towards minus infinity (days and hours before 1970 too).
inline int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace kestrune::calls
