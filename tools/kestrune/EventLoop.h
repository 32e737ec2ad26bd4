#pragma once
// The live event loop behind monitor, simulate and relay: takes events as they
// come and prints one line each, until Ctrl-C, the duration, or (with once)
// the first event.

#include <optional>
#include <string>

namespace kestrune::cli {

struct EventLoopOptions {
  bool json = false;
  std::optional<long> durationSeconds;
  std::string forwardTo;              // relay each event to this host, when set
  int forwardPort = 0;                // 0: the relay port
  bool once = false;
};

// The exit status: 0, or 1 when forwarding an event failed.
int RunEventLoop(const EventLoopOptions& options);

}  // namespace kestrune::cli
