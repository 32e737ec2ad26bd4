#pragma once
// How the CLI shows an event: one readable line, or one JSON object per line
// (JSON Lines) for scripts. Texts from boxes and peers reach the terminal with
// their control characters escaped in either form.

#include <string>

#include <kestrune/kestrune.h>

namespace kestrune::cli {

struct EventContext {
  std::string time;          // local wall-clock time the event was shown, HH:MM:SS.mmm
  bool virtualBox = false;   // the event comes from a virtual box (KST_ORIGIN_VIRTUAL_BOX)
};

// The event's name in both forms: "ring", "caller-id", "box-connected", ...
const char* EventName(int code);

std::string FormatEventLine(const kst_event& ev, const EventContext& context);
std::string FormatEventJson(const kst_event& ev, const EventContext& context);

}  // namespace kestrune::cli
