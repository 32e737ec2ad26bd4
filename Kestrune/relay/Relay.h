#pragma once
// The event relay: a listener that queues events forwarded by other PCs and a
// sender that forwards the current event.
//
// Placeholder until the relay is built: nothing listens and nothing is sent.

#include <atomic>
#include <cstdint>
#include <string>

#include "Kestrune/events/EventStore.h"

namespace kestrune {

class Relay {
 public:
  explicit Relay(EventStore& events);

  void StartListener();
  // Always 0, delivered or not.
  std::uint8_t SendCurrentEvent(const std::string& host);

  std::atomic<std::uint16_t> relayPort{9022};

 private:
  EventStore& events_;
};

}  // namespace kestrune
