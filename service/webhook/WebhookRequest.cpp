// SPDX-License-Identifier: Apache-2.0
#include "service/webhook/WebhookRequest.h"

#include <cctype>
#include <cstdio>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "calls/EventFormat.h"

namespace kestrune::webhook {

// Renders a call update into the bytes of a webhook request and signs them. RequestBody gives the
// object as JSON text or as form pairs, whose names and values pass through FormEscape. Signature
// hashes the exact body bytes, so the body must go out just as it was signed.
std::string FormEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      char hex[4];
      // Three characters and the terminating NUL fill the buffer: byte 0xD8 becomes %D8.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string RequestBody(BodyFormat format, const nlohmann::json& call) {
  if (format == BodyFormat::Json) return calls::DumpJson(call);
  std::string body;
  const auto add = [&](const std::string& name, const nlohmann::json& value) {
    if (!body.empty()) body += '&';
    body += FormEscape(name) + '=';
    if (value.is_string()) body += FormEscape(value.get<std::string>());
    else if (!value.is_null()) body += FormEscape(value.dump());
  };
  for (const auto& [key, value] : call.items()) {
    // A contact object is flattened one level, so {"id":7} becomes contact_id=7, while a null
    // contact gives the bare pair "contact=". Other arrays and objects are left out.
    if (key == "contact" && value.is_object()) {
      for (const auto& [field, part] : value.items()) add("contact_" + field, part);
    } else if (!value.is_structured()) {
      add(key, value);
    }
  }
  return body;
}

const char* ContentType(BodyFormat format) {
  return format == BodyFormat::Json ? "application/json" : "application/x-www-form-urlencoded";
}

std::string Signature(const std::string& secret, int64_t timestamp, const std::string& body) {
  // The dot ends the timestamp's digits, so 12 with body "3" and 1 with body "23" sign different
  // text.
  const std::string signed_ = std::to_string(timestamp) + "." + body;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), int(secret.size()),
       reinterpret_cast<const unsigned char*>(signed_.data()), signed_.size(), digest, &length);
  static const char kHex[] = "0123456789abcdef";
  std::string out = "sha256=";
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace kestrune::webhook
