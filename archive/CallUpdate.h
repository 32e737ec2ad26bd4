// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the archive makes of one message on <root>/<site>/calls: a call update of a
// site, or the reason it is refused. The payload is the call JSON a site's publisher
// sends (calls::ToJson); a "schema" number in it, when present, must be one this
// archive knows (1), so a newer publisher's format is refused rather than half read.
//
// Beside the call, the fields a site adds to its call message, each optional, as
// older sites send none of them: "party_key" (the far party's identity, which
// matches a caller with the calls back to them), "party_e164", "contact" (the
// site's phone book entry), "note", "utc_offset_minutes" (the site's offset
// from UTC at the call's start), "line_label" and "department" (the site's name
// for the line, null for none).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "calls/Call.h"
#include "service/mqtt/Topics.h"

namespace kestrune::archive {

struct CallUpdate {
  std::string site;
  calls::Call call;
  // The message's party_key; from a site that sends none, the ASCII digits of the
  // number as received (incoming) or as dialled (outgoing), so that such a site's
  // callers still meet its calls back when both are written alike.
  std::string partyKey{};
  std::optional<std::string> partyE164{}, contactName{};
  std::string note{};
  std::optional<int> utcOffsetMinutes{};
  std::optional<std::string> lineLabel{}, department{};  // the site's name for the line
  // The added fields the message held, as they are kept with it in call_updates.
  nlohmann::json added = nlohmann::json::object();

  // The day of the call's start at its site ("YYYY-MM-DD"); UTC's for a site
  // that sends no offset.
  std::string LocalDay() const;
};

// The fallback identity of a far party: the digits of its number.
std::string NumberDigits(const calls::Call& call);

enum class Refusal { NotCallsTopic, NotAnUpdate, Oversized, FutureSchema, ForeignCall };
const char* RefusalName(Refusal refusal);  // for counters and logs: "not_update", ...

// Newer call messages are refused and counted, not misread.
constexpr int kKnownSchema = mqtt::kCallMessageSchema;

std::variant<CallUpdate, Refusal> ReadCallUpdate(const std::string& root, const std::string& topic,
                                                 const std::string& payload, bool oversized);

}  // namespace kestrune::archive
