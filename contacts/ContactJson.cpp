// SPDX-License-Identifier: Apache-2.0
#include "contacts/ContactJson.h"

namespace kestrune::contacts {

nlohmann::ordered_json ToJson(const Contact& c) {
  nlohmann::ordered_json numbers = nlohmann::ordered_json::array();
  for (const ContactNumber& n : c.numbers)
    numbers.push_back({{"number", n.entered},
                       {"e164", n.e164.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(n.e164)},
                       {"standard", n.standard},
                       {"label", ToText(n.label)}});
  return {{"id", c.id}, {"name", c.name}, {"organisation", c.organisation},
          {"note", c.note}, {"numbers", numbers}};
}

}  // namespace kestrune::contacts
