// SPDX-License-Identifier: Apache-2.0
#pragma once
// Calls as CSV (RFC 4180), one row per call, the same fields as the JSON form.
// A cell starting with = + - @, TAB or CR gets a leading ' so a spreadsheet
// never runs it as a formula.

#include <string>

#include "calls/Call.h"

namespace kestrune::calls {

// One cell: a formula start (= + - @, TAB, CR) gets a leading ', and a cell
// with a comma, quote, CR or LF is quoted.
std::string CsvCell(std::string);

std::string CsvHeader();          // ends with "\r\n"
std::string ToCsvRow(const Call&);  // ends with "\r\n"

}  // namespace kestrune::calls
