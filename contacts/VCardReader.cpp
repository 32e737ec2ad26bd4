// SPDX-License-Identifier: Apache-2.0
#include "contacts/VCardReader.h"

#include <algorithm>
#include <set>

#include "contacts/LineReader.h"
#include "contacts/TextDecoding.h"
#include "text/AsciiCase.h"

namespace kestrune::contacts {
namespace {

// Blanks and line ends off both ends.
std::string TrimWhitespace(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

// Splits at sep outside double quotes.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (char c : s) {
    if (c == '"') quoted = !quoted;
    if (c == sep && !quoted)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// Splits a structured value (N, ORG) at unescaped ';', then unescapes each part.
std::vector<std::string> Components(std::string_view value) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      parts.back() += next == 'n' || next == 'N' ? '\n' : next;
    } else if (value[i] == ';') {
      parts.emplace_back();
    } else {
      parts.back() += value[i];
    }
  }
  return parts;
}

std::string Unescaped(std::string_view value) {
  std::string out;
  for (const std::string& part : Components(value)) out += (out.empty() ? "" : ";") + part;
  // Components split at unescaped ';' only; joined back, the text reads as written.
  return out;
}

const std::set<std::string> kWanted = {"BEGIN", "END", "VERSION", "FN", "N", "ORG", "NOTE", "TEL", "UID"};

// The property's name from the start of its line: up to ';' or ':', without
// a group prefix.
std::string PropertyName(std::string_view line) {
  const auto end = line.find_first_of(";:");
  std::string_view name = line.substr(0, end == std::string_view::npos ? line.size() : end);
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  return text::AsciiUpper(TrimWhitespace(name));
}

struct Property {
  std::string name;
  std::set<std::string> types;  // lower case
  std::string value;            // decoded to UTF-8, still escaped
  std::string problem;
};

Property Parse(const std::string& line) {
  Property p;
  // The first ':' outside a quoted parameter value ends the name and parameters.
  size_t colon = std::string::npos;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  p.name = PropertyName(line);
  if (colon == std::string::npos) {
    p.problem = "no ':' in the " + p.name + " line";
    return p;
  }
  bool qp = false;
  std::string charset;
  const std::vector<std::string> params = Split(std::string_view(line).substr(0, colon), ';');
  for (size_t i = 1; i < params.size(); ++i) {
    const std::string& param = params[i];
    const auto eq = param.find('=');
    const std::string key =
        eq == std::string::npos ? "TYPE" : text::AsciiUpper(TrimWhitespace(param.substr(0, eq)));
    std::string value = TrimWhitespace(eq == std::string::npos ? param : param.substr(eq + 1));
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    if (key == "ENCODING" || (key == "TYPE" && text::AsciiUpper(value) == "QUOTED-PRINTABLE")) {
      qp = qp || text::AsciiUpper(value) == "QUOTED-PRINTABLE";
    } else if (key == "CHARSET") {
      charset = value;
    } else if (key == "TYPE") {
      for (const std::string& t : Split(value, ',')) p.types.insert(text::AsciiLower(TrimWhitespace(t)));
    }
  }
  std::string raw = line.substr(colon + 1);
  if (qp) raw = DecodeQuotedPrintable(raw);
  Decoded text = ToUtf8(raw, charset.empty() ? "UTF-8" : charset);
  if (!text.text) {
    p.problem = p.name + ": " + text.problem;
    if (charset.empty()) p.problem += " (no CHARSET given)";
    return p;
  }
  p.value = std::move(*text.text);
  return p;
}

Label LabelOf(const std::set<std::string>& types) {
  if (types.contains("cell") || types.contains("mobile") || types.contains("iphone"))
    return Label::Mobile;
  if (types.contains("work")) return Label::Work;
  if (types.contains("home")) return Label::Home;
  return Label::Other;
}

std::string JoinNonEmpty(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    const std::string t = TrimWhitespace(part);
    if (!t.empty()) out += (out.empty() ? "" : " ") + t;
  }
  return out;
}

struct Card {
  int number = 0;
  int line = 0;
  std::string fn, n, org, note, uid;
  std::vector<ParsedNumber> numbers;
  std::string problem;

  std::string Place() const {
    return "card " + std::to_string(number) + " (line " + std::to_string(line) + ")";
  }
};

void Apply(Card& card, const Property& p, int line) {
  if (!card.problem.empty()) return;
  if (!p.problem.empty()) {
    card.problem = "line " + std::to_string(line) + ": " + p.problem;
    return;
  }
  if (p.name == "FN") {
    card.fn = TrimWhitespace(Unescaped(p.value));
  } else if (p.name == "N") {
    // Family; Given; Additional; Prefix; Suffix, read as a person writes it.
    std::vector<std::string> c = Components(p.value);
    c.resize(5);
    card.n = JoinNonEmpty({c[3], c[1], c[2], c[0], c[4]});
  } else if (p.name == "ORG") {
    card.org = TrimWhitespace(Components(p.value)[0]);
  } else if (p.name == "NOTE") {
    card.note = TrimWhitespace(Unescaped(p.value));
  } else if (p.name == "UID") {
    card.uid = TrimWhitespace(Unescaped(p.value));
  } else if (p.name == "TEL") {
    std::string number = TrimWhitespace(Unescaped(p.value));
    if (text::AsciiLower(number).starts_with("tel:")) number.erase(0, 4);
    if (!number.empty()) card.numbers.push_back({number, LabelOf(p.types)});
  }
}

}  // namespace

ParsedFile ReadVCards(std::istream& in, size_t maxEntries) {
  ParsedFile file;
  LineReader reader(in);
  std::optional<Card> card;
  int cards = 0;
  std::string line, more;
  bool overflow = false, moreOverflow = false;

  auto finish = [&](Card& c) {
    const std::string name = !c.fn.empty() ? c.fn : !c.n.empty() ? c.n : c.org;
    if (!c.problem.empty())
      file.refused.push_back({c.Place(), c.problem});
    else if (name.empty())
      file.refused.push_back({c.Place(), "no name (FN, N or ORG)"});
    else if (c.numbers.empty())
      file.refused.push_back({c.Place(), "no telephone number (TEL)"});
    else
      file.contacts.push_back({name, c.org, c.note, std::move(c.numbers), c.Place(), c.uid});
  };

  while (reader.Next(line, kMaxLineBytes, overflow)) {
    const int at = reader.Line();
    const std::string name = PropertyName(line);
    const bool wanted = kWanted.contains(name) && line.find(':') != std::string::npos;
    const std::string head = text::AsciiUpper(line.substr(0, line.find(':')));
    const bool qp = head.find("QUOTED-PRINTABLE") != std::string::npos;
    // Unfold: continuation lines start with a space or a tab; a quoted-printable
    // value also goes on after a line ending in '=' (its soft line break).
    for (;;) {
      const int next = reader.Peek();
      const bool folded = next == ' ' || next == '\t';
      const bool soft = qp && wanted && !line.empty() && line.back() == '=';
      if (!folded && !soft) break;
      if (!reader.Next(more, wanted ? kMaxLineBytes : 0, moreOverflow)) break;
      if (!wanted) continue;
      if (soft && !folded) line.pop_back();
      const std::string_view piece = folded && !soft ? std::string_view(more).substr(1) : more;
      if (line.size() + piece.size() > kMaxLineBytes) overflow = true;
      else line += piece;
      overflow = overflow || moreOverflow;
    }
    if (!wanted) {
      if (!card && !TrimWhitespace(line).empty() && file.contacts.empty() && file.refused.empty()) {
        file.fatal = "line " + std::to_string(at) + ": not a vCard file (BEGIN:VCARD expected)";
        return file;
      }
      continue;
    }
    if (name == "BEGIN" && text::AsciiUpper(TrimWhitespace(line.substr(line.find(':') + 1))) == "VCARD") {
      if (card) {
        card->problem = card->problem.empty()
                            ? "no END:VCARD before the next card at line " + std::to_string(at)
                            : card->problem;
        finish(*card);
      }
      if (++cards > int(maxEntries)) {
        file.fatal = "more than " + std::to_string(maxEntries) +
                     " cards; split the file and import it in parts";
        return file;
      }
      card = Card{cards, at, {}, {}, {}, {}, {}, {}, {}};
      continue;
    }
    if (!card) {
      if (file.contacts.empty() && file.refused.empty()) {
        file.fatal = "line " + std::to_string(at) + ": not a vCard file (BEGIN:VCARD expected)";
        return file;
      }
      continue;
    }
    if (name == "END") {
      finish(*card);
      card.reset();
      continue;
    }
    if (overflow) {
      if (card->problem.empty())
        card->problem = "line " + std::to_string(at) + ": " + name + " longer than " +
                        std::to_string(kMaxLineBytes / 1024) + " KB";
      continue;
    }
    Apply(*card, Parse(line), at);
  }
  if (card) {
    card->problem = "the file ends inside this card, without END:VCARD (truncated?)";
    finish(*card);
  }
  if (cards == 0) file.fatal = "no vCard in the file (BEGIN:VCARD expected)";
  return file;
}

}  // namespace kestrune::contacts
