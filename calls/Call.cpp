// SPDX-License-Identifier: Apache-2.0
#include "calls/Call.h"

namespace kestrune::calls {

std::string_view ToText(Direction d) { return d == Direction::In ? "in" : "out"; }

std::string_view ToText(CallResult r) {
  switch (r) {
    case CallResult::Ringing: return "ringing";
    case CallResult::Answered: return "answered";
    case CallResult::Missed: return "missed";
    case CallResult::Outgoing: return "outgoing";
    case CallResult::Interrupted: return "interrupted";
  }
  return "ringing";
}

std::optional<Direction> DirectionFromText(std::string_view s) {
  if (s == "in") return Direction::In;
  if (s == "out") return Direction::Out;
  return std::nullopt;
}

std::optional<CallResult> ResultFromText(std::string_view s) {
  for (CallResult r : {CallResult::Ringing, CallResult::Answered, CallResult::Missed,
                       CallResult::Outgoing, CallResult::Interrupted}) {
    if (ToText(r) == s) return r;
  }
  return std::nullopt;
}

}  // namespace kestrune::calls
