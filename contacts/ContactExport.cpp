// SPDX-License-Identifier: Apache-2.0
#include "contacts/ContactExport.h"

#include <algorithm>

namespace kestrune::contacts {
namespace {

std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == ',' || c == ';') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c != '\r') out += c;
  }
  return out;
}

// Folds after 75 octets, never inside a UTF-8 sequence.
std::string Folded(const std::string& line) {
  std::string out;
  size_t width = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80;
    if (!continuation && width >= 75) {
      out += "\r\n ";
      width = 1;
    }
    out += line[i];
    ++width;
  }
  return out + "\r\n";
}

// N from the one name a contact has: its last word the family name, the
// words before it the given names (a name of one word is a given name). FN
// keeps the name as written; N is there for the readers that need one.
std::string StructuredName(std::string_view name) {
  const auto end = name.find_last_not_of(' ');
  name = name.substr(0, end == std::string_view::npos ? 0 : end + 1);
  const auto space = name.rfind(' ');
  if (space == std::string_view::npos) return ";" + Escaped(name) + ";;;";
  const auto given = name.substr(0, space);
  return Escaped(name.substr(space + 1)) + ";" +
         Escaped(given.substr(0, given.find_last_not_of(' ') + 1)) + ";;;";
}

std::string_view VCardType(Label label) {
  switch (label) {
    case Label::Mobile: return "cell";
    case Label::Work: return "work,voice";
    case Label::Home: return "home,voice";
    case Label::Other: break;
  }
  return "voice";
}

std::string Cell(std::string s) {
  if (!s.empty() && std::string_view(kFormulaGuarded).find(s[0]) != std::string_view::npos)
    s = "'" + s;
  if (s.find_first_of(",;\"\r\n") == std::string::npos) return s;
  std::string quoted = "\"";
  for (char c : s) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string_view CsvLabel(Label label) {
  switch (label) {
    case Label::Mobile: return "Mobile";
    case Label::Work: return "Work";
    case Label::Home: return "Home";
    case Label::Other: break;
  }
  return "Other";
}

}  // namespace

std::string ToVCard(const Contact& c) {
  std::string card = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
  if (!c.uid.empty()) card += Folded("UID:" + Escaped(c.uid));
  card += Folded("FN:" + Escaped(c.name));
  card += Folded("N:" + StructuredName(c.name));
  if (!c.organisation.empty()) card += Folded("ORG:" + Escaped(c.organisation));
  for (const ContactNumber& n : c.numbers) {
    // A list of types unquoted: quoted, "work,voice" reads as one type.
    const std::string type = "TEL;TYPE=" + std::string(VCardType(n.label));
    // A number that parsed is written as a tel: URI; one that did not, as text.
    card += n.e164.empty() ? Folded(type + ";VALUE=text:" + Escaped(n.entered))
                           : Folded(type + ";VALUE=uri:tel:" + n.e164);
  }
  if (!c.note.empty()) card += Folded("NOTE:" + Escaped(c.note));
  return card + "END:VCARD\r\n";
}

std::string ToCsv(const std::vector<Contact>& contacts) {
  size_t columns = 1;
  for (const Contact& c : contacts) columns = std::max(columns, c.numbers.size());
  std::string out = "Name,Organization,Notes";
  for (size_t i = 1; i <= columns; ++i) {
    const std::string stem = "Phone " + std::to_string(i);
    out += "," + stem + " - Label," + stem + " - Value," + stem + " - E.164";
  }
  out += "\r\n";
  for (const Contact& c : contacts) {
    out += Cell(c.name) + "," + Cell(c.organisation) + "," + Cell(c.note);
    for (size_t i = 0; i < columns; ++i) {
      if (i < c.numbers.size())
        out += "," + std::string(CsvLabel(c.numbers[i].label)) + "," + Cell(c.numbers[i].entered) +
               "," + Cell(c.numbers[i].e164);
      else
        out += ",,,";
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace kestrune::contacts
