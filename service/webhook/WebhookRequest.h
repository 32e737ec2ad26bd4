// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a webhook request carries, built from a call update: its body, stored
// in the outbox as is, and at each try the timestamp and the signature over
// both. Pure functions.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "service/webhook/WebhookSettings.h"

namespace kestrune::webhook {

// The body of a call update: the call object as the API gives it (json), or
// its fields as application/x-www-form-urlencoded pairs (form), the contact's
// fields as contact_name, contact_label and contact_id.
std::string RequestBody(BodyFormat format, const nlohmann::json& call);
const char* ContentType(BodyFormat format);

// "sha256=<hex>": HMAC-SHA256 keyed with the secret over "<timestamp>.<body>".
std::string Signature(const std::string& secret, int64_t timestamp, const std::string& body);

// application/x-www-form-urlencoded escaping of one name or value.
std::string FormEscape(const std::string& text);

}  // namespace kestrune::webhook
