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

}  // namespace kestrune::contacts
