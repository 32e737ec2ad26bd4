#include "Kestrune/relay/Relay.h"

namespace kestrune {

Relay::Relay(EventStore& events) : events_(events) {}

void Relay::StartListener() {}

std::uint8_t Relay::SendCurrentEvent(const std::string&) {
  (void)events_;
  return 0;
}

}  // namespace kestrune
