// SPDX-License-Identifier: Apache-2.0
#pragma once
// The live event loop behind monitor, simulate and relay: takes events as they
// come and prints one line each, until Ctrl-C, the duration, or (with once)
// the first event.

#include <functional>
#include <optional>
#include <string>

#include <kestrune/kestrune.h>

namespace kestrune::cli {

struct EventLoopOptions {
  bool json = false;
  std::optional<long> durationSeconds;
  std::string forwardTo;              // relay each event to this host, when set
  int forwardPort = 0;                // 0: the relay port
  bool once = false;
  // Sees each event, and nullptr at each wake-up without one (at least every
  // 200 ms); the loop prints events only while showEvents.
  std::function<void(const kst_event*)> observe;
  bool showEvents = true;
  // The phone book's name for an event's number, "" for none; shown first.
  std::function<std::string(const std::string& number)> contactName;
};

// The exit status: 0, or 1 when forwarding an event failed.
int RunEventLoop(const EventLoopOptions& options);

}  // namespace kestrune::cli
