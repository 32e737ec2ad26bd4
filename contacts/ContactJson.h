// SPDX-License-Identifier: Apache-2.0
#pragma once
// A contact as JSON, for the CLI's --json and the HTTP API.

#include <nlohmann/json.hpp>

#include "contacts/Contact.h"

namespace kestrune::contacts {

// {"id", "name", "organisation", "note", "numbers": [{"number", "e164",
// "standard", "label"}]}; e164 is null where the number does not parse.
nlohmann::ordered_json ToJson(const Contact&);

}  // namespace kestrune::contacts
