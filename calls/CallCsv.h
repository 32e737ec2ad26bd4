#pragma once
// Calls as CSV (RFC 4180), one row per call, the same fields as the JSON form.
// A cell starting with = + - @ gets a leading ' so a spreadsheet never runs it
// as a formula.

#include <string>

#include "calls/Call.h"

namespace kestrune::calls {

std::string CsvHeader();          // ends with "\r\n"
std::string ToCsvRow(const Call&);  // ends with "\r\n"

}  // namespace kestrune::calls
