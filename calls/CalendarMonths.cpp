// SPDX-License-Identifier: Apache-2.0
#include "calls/CalendarMonths.h"

namespace kestrune::calls {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12), after
// H. Hinnant's days_from_civil.
int64_t GregorianDay(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

MonthDays GregorianMonth(int64_t day) {
  // civil_from_days, to the year and month only.
  const int64_t z = day + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shifted = (5 * dayOfYear + 2) / 153;  // 0 is March
  const int month = int(shifted < 10 ? shifted + 3 : shifted - 9);
  const int64_t year = yearOfEra + era * 400 + (month <= 2);
  return {GregorianDay(year, month, 1),
          month == 12 ? GregorianDay(year + 1, 1, 1) : GregorianDay(year, month + 1, 1)};
}

// 1 Farvardin of year 1 was Julian day 1948320; 1970-01-01 was Julian day 2440588.
constexpr int64_t kPersianEpochDay = 1948320 - 2440588;

int64_t PersianYearStart(int64_t year) {
  return kPersianEpochDay + 365 * (year - 1) + FloorDiv(8 * year + 21, 33);
}

MonthDays PersianMonth(int64_t day) {
  int64_t year = FloorDiv(33 * (day - kPersianEpochDay) + 3, 12053) + 1;
  while (PersianYearStart(year) > day) --year;
  while (PersianYearStart(year + 1) <= day) ++year;
  const int64_t start = PersianYearStart(year);
  const int64_t dayOfYear = day - start;
  const int64_t month = dayOfYear < 186 ? dayOfYear / 31 : 6 + (dayOfYear - 186) / 30;  // 0-based
  if (month >= 11) return {start + 336, PersianYearStart(year + 1)};
  const int64_t first = start + (month < 6 ? 31 * month : 186 + 30 * (month - 6));
  return {first, first + (month < 6 ? 31 : 30)};
}

}  // namespace

MonthDays MonthHolding(int64_t day, Calendar calendar) {
  return calendar == Calendar::Persian ? PersianMonth(day) : GregorianMonth(day);
}

}  // namespace kestrune::calls
