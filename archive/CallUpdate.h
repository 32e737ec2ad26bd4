// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the archive makes of one message on <root>/<site>/calls: a call update of a
// site, or the reason it is refused. The payload is the call JSON a site's publisher
// sends (calls::ToJson); a "schema" number in it, when present, must be one this
// archive knows (1), so a newer publisher's format is refused rather than half read.

#include <string>
#include <variant>

#include "calls/Call.h"

namespace kestrune::archive {

struct CallUpdate {
  std::string site;
  calls::Call call;
};

enum class Refusal { NotCallsTopic, NotAnUpdate, Oversized, FutureSchema };
const char* RefusalName(Refusal refusal);  // for counters and logs: "not_update", ...

constexpr int kKnownSchema = 1;

std::variant<CallUpdate, Refusal> ReadCallUpdate(const std::string& root, const std::string& topic,
                                                 const std::string& payload, bool oversized);

}  // namespace kestrune::archive
