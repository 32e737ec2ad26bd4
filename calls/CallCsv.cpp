// SPDX-License-Identifier: Apache-2.0
#include "calls/CallCsv.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "calls/CallJson.h"

namespace kestrune::calls {
namespace {

std::string UtcOrEmpty(const std::optional<int64_t>& ms) { return ms ? FormatUtc(*ms) : ""; }

struct LocalTime {
  std::string text;  // "2026-12-13T23:45:03.123+03:30"
  std::string zone;  // "CET", "CEST"; "UTC+03:30" for a zone without an abbreviation
};

LocalTime Local(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return {};
  const int offset = int(local.tm_gmtoff / 60);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, int(ms - int64_t(seconds) * 1000), offset < 0 ? '-' : '+',
                std::abs(offset) / 60, std::abs(offset) % 60);
  // Zones without a name of their own (Asia/Tehran's is "+0330") are given as
  // an offset from UTC, which a spreadsheet cannot take for a number.
  const std::string zone = local.tm_zone ? local.tm_zone : "";
  if (!zone.empty() && zone[0] != '+' && zone[0] != '-') return {text, zone};
  return {text, "UTC" + std::string(text + 23)};
}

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
         "update,contact,note,started_at_local,time_zone,party_key,line_label,department\r\n";
}

std::string ToCsvRow(const Call& c, const CsvExtras& extras) {
  const LocalTime started = Local(c.startedAt);
  const std::string cells[] = {
      CsvCell(c.id), CsvCell(c.box), std::to_string(c.slot), std::to_string(c.line),
      std::string(ToText(c.direction)), CsvCell(c.number), CsvCell(c.numberStandard),
      CsvCell(c.name), CsvCell(c.absence), CsvCell(c.checksum), CsvCell(c.callerDate),
      c.waiting ? "true" : "false", c.virtualBox ? "true" : "false", FormatUtc(c.startedAt),
      UtcOrEmpty(c.answeredAt), UtcOrEmpty(c.endedAt), std::to_string(c.rings),
      std::string(ToText(c.result)), std::to_string(c.talkSeconds), CsvCell(c.dialled),
      std::to_string(c.update),
      // The columns added later, after every earlier one.
      CsvCell(extras.contact), CsvCell(extras.note), started.text, CsvCell(started.zone),
      CsvCell(c.partyKey), CsvCell(extras.lineLabel), CsvCell(extras.department)};
  std::string row;
  for (const std::string& cell : cells) {
    if (&cell != &cells[0]) row += ',';
    row += cell;
  }
  return row + "\r\n";
}

}  // namespace kestrune::calls
