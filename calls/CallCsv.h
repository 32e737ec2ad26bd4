// SPDX-License-Identifier: Apache-2.0
#pragma once
// Calls as CSV (RFC 4180), one row per call, the same fields as the JSON form,
// then the columns added later, always at the end so that readers of the first
// ones keep working: the phone book's name, the call's note, and the start in
// local time with its zone (the other times are UTC, as in the JSON form), and
// the far party's identity.
// A cell starting with = + - @, TAB or CR gets a leading ' so a spreadsheet
// never runs it as a formula.

#include <string>

#include "calls/Call.h"

namespace kestrune::calls {

// One cell: a formula start (= + - @, TAB, CR) gets a leading ', and a cell
// with a comma, quote, CR or LF is quoted.
std::string CsvCell(std::string);

// What a row shows beside the call's own fields.
struct CsvExtras {
  std::string contact;  // the phone book's name for the number, "" for none
  std::string note;
  std::string lineLabel, department;  // the line's name, "" for none
};

std::string CsvHeader();  // ends with "\r\n"
// Ends with "\r\n". The local time is this process's (TZ), with the offset and
// zone abbreviation in force at the call's start ("UTC+03:30" for a zone
// without one).
std::string ToCsvRow(const Call&, const CsvExtras& extras = {});

}  // namespace kestrune::calls
