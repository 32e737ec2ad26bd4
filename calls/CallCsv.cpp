// SPDX-License-Identifier: Apache-2.0
#include "calls/CallCsv.h"

#include <string_view>

#include "calls/CallJson.h"

namespace kestrune::calls {
namespace {

std::string Time(const std::optional<int64_t>& ms) { return ms ? FormatUtc(*ms) : ""; }

}  // namespace

// A cell a spreadsheet would take for a formula (OWASP's list of formula
// starts: a leading TAB or CR is skipped by some programs before they look for
// '=') starts with an apostrophe, so it shows as text.
std::string CsvCell(std::string s) {
  if (!s.empty() && std::string_view("=+-@\t\r").find(s[0]) != std::string_view::npos) s = "'" + s;
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string quoted = "\"";
  for (char c : s) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string CsvHeader() {
  return "id,box,slot,line,direction,number,number_standard,name,absence,checksum,caller_date,"
         "waiting,virtual,started_at,answered_at,ended_at,rings,result,talk_seconds,dialled,"
         "update\r\n";
}

std::string ToCsvRow(const Call& c) {
  const std::string cells[] = {
      CsvCell(c.id), CsvCell(c.box), std::to_string(c.slot), std::to_string(c.line),
      std::string(ToText(c.direction)), CsvCell(c.number), CsvCell(c.numberStandard), CsvCell(c.name),
      CsvCell(c.absence), CsvCell(c.checksum), CsvCell(c.callerDate), c.waiting ? "true" : "false",
      c.virtualBox ? "true" : "false", FormatUtc(c.startedAt), Time(c.answeredAt),
      Time(c.endedAt), std::to_string(c.rings), std::string(ToText(c.result)),
      std::to_string(c.talkSeconds), CsvCell(c.dialled), std::to_string(c.update)};
  std::string row;
  for (const std::string& cell : cells) {
    if (&cell != &cells[0]) row += ',';
    row += cell;
  }
  return row + "\r\n";
}

}  // namespace kestrune::calls
