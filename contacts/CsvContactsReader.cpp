// SPDX-License-Identifier: Apache-2.0
#include "contacts/CsvContactsReader.h"

#include <algorithm>
#include <optional>

#include "contacts/ContactExport.h"
#include "contacts/LineReader.h"
#include "contacts/TextDecoding.h"
#include "text/AsciiCase.h"

namespace kestrune::contacts {
namespace {

// Spaces and tabs off both ends.
std::string TrimBlanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

// One row: its first line and its text, line breaks inside quotes kept.
struct Row {
  int line = 0;
  std::string text;
};

bool QuotesOpen(std::string_view text) { return std::count(text.begin(), text.end(), '"') % 2 == 1; }

// Splits a row at the delimiter; empty problem unless a quote is misplaced.
std::vector<std::string> Fields(std::string_view text, char delimiter, std::string& problem) {
  std::vector<std::string> fields(1);
  size_t i = 0;
  while (i <= text.size()) {
    std::string& field = fields.back();
    if (i < text.size() && text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) break;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      if (i < text.size() && text[i] != delimiter) {
        problem = "text after a closing quote in field " + std::to_string(fields.size());
        return fields;
      }
    } else {
      while (i < text.size() && text[i] != delimiter) field += text[i++];
    }
    if (i >= text.size()) break;
    ++i;  // the delimiter
    fields.emplace_back();
  }
  return fields;
}

// Which column holds what, by the header's names.
struct Layout {
  std::optional<size_t> full, prefix, first, middle, last, suffix, org, note;
  struct Phone {
    size_t value;
    std::optional<size_t> type;  // a column naming its label (Google)
    Label label;
  };
  std::vector<Phone> phones;

  bool Known() const { return (full || first || last) && !phones.empty(); }
};

Label LabelFromWords(std::string_view words) {
  const std::string w = text::AsciiLower(words);
  if (w.find("fax") != std::string::npos || w.find("pager") != std::string::npos)
    return Label::Other;
  if (w.find("mobile") != std::string::npos || w.find("cell") != std::string::npos)
    return Label::Mobile;
  if (w.find("work") != std::string::npos || w.find("business") != std::string::npos ||
      w.find("company") != std::string::npos)
    return Label::Work;
  if (w.find("home") != std::string::npos) return Label::Home;
  return Label::Other;
}

Layout LayoutOf(const std::vector<std::string>& header) {
  Layout l;
  for (size_t i = 0; i < header.size(); ++i) {
    const std::string h = text::AsciiLower(TrimBlanks(header[i]));
    auto set = [&](std::optional<size_t>& column) { if (!column) column = i; };
    if (h == "name" || h == "display name" || h == "full name") set(l.full);
    else if (h == "name prefix" || h == "title") set(l.prefix);
    else if (h == "first name" || h == "given name") set(l.first);
    else if (h == "middle name" || h == "additional name") set(l.middle);
    else if (h == "last name" || h == "family name") set(l.last);
    else if (h == "name suffix" || h == "suffix") set(l.suffix);
    else if (h == "organization 1 - name" || h == "organization name" || h == "company" ||
             h == "organisation" || h == "organization")
      set(l.org);
    else if (h == "notes" || h == "note") set(l.note);
    else if (h.starts_with("phone ") && h.ends_with(" - value")) {
      // Google: "Phone 1 - Value" beside "Phone 1 - Type" (old) or "- Label" (new).
      const std::string stem = h.substr(0, h.size() - std::string_view(" - value").size());
      Layout::Phone phone{i, std::nullopt, Label::Other};
      for (size_t k = 0; k < header.size(); ++k) {
        const std::string t = text::AsciiLower(TrimBlanks(header[k]));
        if (t == stem + " - type" || t == stem + " - label") phone.type = k;
      }
      l.phones.push_back(phone);
    } else if (h == "number" || h == "phone" || h == "telephone" || h == "tel" ||
               h == "phone number" || h == "mobile" ||
               (h.ends_with(" phone") || h.ends_with(" phone 2") || h == "callback")) {
      // Outlook names each number's column by its kind.
      l.phones.push_back({i, std::nullopt, LabelFromWords(h)});
    }
  }
  return l;
}

// A cell an export guarded against spreadsheet formulas (ours, or a
// spreadsheet's own text mark) starts with an apostrophe before what it guards.
std::string Unguarded(std::string cell) {
  if (cell.size() > 1 && cell[0] == '\'' &&
      std::string_view(kFormulaGuarded).find(cell[1]) != std::string_view::npos)
    cell.erase(0, 1);
  return cell;
}

std::string RawCell(const std::vector<std::string>& fields, const std::optional<size_t>& column) {
  return column && *column < fields.size() ? TrimBlanks(fields[*column]) : "";
}

std::string Cell(const std::vector<std::string>& fields, const std::optional<size_t>& column) {
  return Unguarded(RawCell(fields, column));
}

// A number cell: Google puts several in one, separated by " ::: ".
std::vector<std::string> NumbersIn(const std::string& cell) {
  std::vector<std::string> numbers;
  size_t start = 0;
  for (;;) {
    const size_t sep = cell.find(":::", start);
    const std::string n = Unguarded(
        TrimBlanks(cell.substr(start, sep == std::string::npos ? std::string::npos : sep - start)));
    if (!n.empty()) numbers.push_back(n);
    if (sep == std::string::npos) break;
    start = sep + 3;
  }
  return numbers;
}

bool HasDigits(std::string_view s, int count) {
  return std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) >= count;
}

ParsedContact Entry(const Layout& l, const std::vector<std::string>& f) {
  ParsedContact c;
  c.name = Cell(f, l.full);
  if (c.name.empty()) {
    for (const auto& column : {l.prefix, l.first, l.middle, l.last, l.suffix}) {
      const std::string part = Cell(f, column);
      if (!part.empty()) c.name += (c.name.empty() ? "" : " ") + part;
    }
  }
  c.organisation = Cell(f, l.org);
  if (c.name.empty()) c.name = c.organisation;
  c.note = Cell(f, l.note);
  for (const Layout::Phone& p : l.phones) {
    const Label label = p.type ? LabelFromWords(Cell(f, p.type)) : p.label;
    for (const std::string& n : NumbersIn(RawCell(f, p.value))) c.numbers.push_back({n, label});
  }
  return c;
}

}  // namespace

ParsedFile ReadCsvContacts(std::istream& in, size_t maxEntries) {
  ParsedFile file;
  LineReader reader(in);
  std::optional<Layout> layout;
  char delimiter = ',';
  std::string line;
  bool overflow = false;
  size_t entries = 0;
  for (;;) {
    Row row;
    if (!reader.Next(line, kMaxLineBytes, overflow)) break;
    row.line = reader.Line();
    if (row.line == 1 && (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF"))) {
      file.fatal = "UTF-16 text; save the file as UTF-8 (CSV UTF-8) and import that";
      return file;
    }
    row.text = line;
    // A line break inside quotes continues the row.
    while (!overflow && QuotesOpen(row.text)) {
      if (!reader.Next(line, kMaxLineBytes, overflow)) {
        file.fatal = "line " + std::to_string(row.line) +
                     ": a quoted field opened here is never closed";
        return file;
      }
      if (row.text.size() + line.size() >= kMaxLineBytes) overflow = true;
      row.text += "\n" + line;
    }
    if (overflow) {
      file.fatal = "line " + std::to_string(row.line) + ": a row longer than " +
                   std::to_string(kMaxLineBytes / 1024) +
                   " KB (a quoted field that never closes?)";
      return file;
    }
    if (TrimBlanks(row.text).empty()) continue;
    const std::string place = "line " + std::to_string(row.line);
    if (!IsUtf8(row.text)) {
      if (!layout) {
        file.fatal = place + ": not UTF-8 text; save the file as UTF-8 (CSV UTF-8) and import that";
        return file;
      }
      file.refused.push_back({place, "not UTF-8 text"});
      continue;
    }
    if (!layout) {
      // The delimiter is whichever of ',' and ';' the first row uses more.
      std::string unquoted;
      bool quoted = false;
      for (char c : row.text) {
        if (c == '"') quoted = !quoted;
        else if (!quoted) unquoted += c;
      }
      delimiter = std::count(unquoted.begin(), unquoted.end(), ';') >
                          std::count(unquoted.begin(), unquoted.end(), ',')
                      ? ';'
                      : ',';
    }
    std::string problem;
    const std::vector<std::string> fields = Fields(row.text, delimiter, problem);
    if (!problem.empty()) {
      if (!layout) {
        file.fatal = place + ": " + problem;
        return file;
      }
      file.refused.push_back({place, problem});
      continue;
    }
    if (!layout) {
      layout = LayoutOf(fields);
      if (layout->Known()) continue;
      // No header: a plain name,number file starts with its first entry.
      if (fields.size() >= 2 && HasDigits(fields[1], 3)) {
        layout = Layout{};
        layout->full = 0;
        layout->phones.push_back({1, std::nullopt, Label::Other});
      } else {
        file.fatal = place + ": the header names no name and number columns "
                             "(Google Contacts, Outlook or name,number layout expected)";
        return file;
      }
    }
    if (++entries > maxEntries) {
      file.fatal = "more than " + std::to_string(maxEntries) +
                   " rows; split the file and import it in parts";
      return file;
    }
    ParsedContact c = Entry(*layout, fields);
    c.place = place;
    if (c.name.empty())
      file.refused.push_back({place, "no name"});
    else if (c.numbers.empty())
      file.refused.push_back({place, "no telephone number"});
    else
      file.contacts.push_back(std::move(c));
  }
  if (!layout && file.fatal.empty()) file.fatal = "the file is empty";
  return file;
}

}  // namespace kestrune::contacts
