// SPDX-License-Identifier: Apache-2.0
#include "contacts/Contact.h"

namespace kestrune::contacts {

std::string_view ToText(Label label) {
  switch (label) {
    case Label::Mobile: return "mobile";
    case Label::Work: return "work";
    case Label::Home: return "home";
    case Label::Other: break;
  }
  return "other";
}

std::optional<Label> LabelFromText(std::string_view text) {
  for (Label label : {Label::Mobile, Label::Work, Label::Home, Label::Other})
    if (text == ToText(label)) return label;
  return std::nullopt;
}

std::string TextProblem(std::string_view text, size_t max, bool lineBreaks) {
  if (text.size() > max) return "at most " + std::to_string(max) + " bytes";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && !(lineBreaks && (c == '\n' || c == '\r' || c == '\t'))) || byte == 0x7f)
      return "control characters are not allowed";
  }
  return "";
}

}  // namespace kestrune::contacts
