// SPDX-License-Identifier: Apache-2.0
#pragma once
// How an event is shown to people and programs: one readable line, or one JSON object per line
// (JSON Lines) for scripts. Texts from boxes and peers reach the terminal with
// their control characters escaped in either form.

#include <string>

#include <nlohmann/json.hpp>

#include <kestrune/kestrune.h>

namespace kestrune::calls {

struct EventContext {
  std::string time;          // local wall-clock time the event was shown, HH:MM:SS.mmm
  bool virtualBox = false;   // the event comes from a virtual box (KST_ORIGIN_VIRTUAL_BOX)
};

// The local wall-clock time now, HH:MM:SS.mmm.
std::string LocalClockTime();

// The event's name in both forms: "ring", "caller-id", "box-connected", ...
const char* EventName(int code);

// contact: the phone book's name for the event's number ("" for none), shown
// first, the network's name beside the number when it differs; "contact" in JSON.
std::string FormatEventLine(const kst_event& ev, const EventContext& context,
                            const std::string& contact = "");
std::string FormatEventJson(const kst_event& ev, const EventContext& context,
                            const std::string& contact = "");

// The object FormatEventJson prints; nlohmann::ordered_json keeps the fields in
// the printed order, nlohmann::json sorts them.
template <class Json>
Json EventJson(const kst_event& ev, const EventContext& context);

// Text to print or send: invalid UTF-8 becomes U+FFFD instead of an exception.
template <class Json = nlohmann::json>
std::string DumpJson(const Json& json) {
  return json.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace kestrune::calls
