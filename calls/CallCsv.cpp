#include "calls/CallCsv.h"

#include <string_view>

#include "calls/CallJson.h"

namespace kestrune::calls {
namespace {

// A cell a spreadsheet would take for a formula (OWASP's list of formula
// starts: a leading TAB or CR is skipped by some programs before they look for
// '=') starts with an apostrophe, so it shows as text.
std::string Cell(std::string s) {
  if (!s.empty() && std::string_view("=+-@\t\r").find(s[0]) != std::string_view::npos) s = "'" + s;
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string quoted = "\"";
  for (char c : s) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string Time(const std::optional<int64_t>& ms) { return ms ? FormatUtc(*ms) : ""; }

}  // namespace

std::string CsvHeader() {
  return "id,box,slot,line,direction,number,number_standard,name,absence,checksum,caller_date,"
         "waiting,virtual,started_at,answered_at,ended_at,rings,result,talk_seconds,dialled,"
         "update\r\n";
}

std::string ToCsvRow(const Call& c) {
  const std::string cells[] = {
      Cell(c.id), Cell(c.box), std::to_string(c.slot), std::to_string(c.line),
      std::string(ToText(c.direction)), Cell(c.number), Cell(c.numberStandard), Cell(c.name),
      Cell(c.absence), Cell(c.checksum), Cell(c.callerDate), c.waiting ? "true" : "false",
      c.virtualBox ? "true" : "false", FormatUtc(c.startedAt), Time(c.answeredAt),
      Time(c.endedAt), std::to_string(c.rings), std::string(ToText(c.result)),
      std::to_string(c.talkSeconds), Cell(c.dialled), std::to_string(c.update)};
  std::string row;
  for (const std::string& cell : cells) {
    if (&cell != &cells[0]) row += ',';
    row += cell;
  }
  return row + "\r\n";
}

}  // namespace kestrune::calls
