// Exports of the event relay.
#include <string>

#include "DllKestrune/ClassicExports.h"
#include "DllKestrune/exports/ExportSupport.h"

using namespace kestrune;

KST_CLASSIC(std::uint8_t) SendLastCommandToNetwork(const char* host) {
  return Shielded([&]() -> std::uint8_t {
    return Started().RelayLink().SendCurrentEvent(host ? std::string(host) : std::string());
  });
}

KST_CLASSIC(std::int32_t) SetCommunicationPort(std::uint32_t port) {
  return Shielded([&]() -> std::int32_t {
    Relay& relay = Started().RelayLink();
    relay.relayPort.store(static_cast<std::uint16_t>(port & 0xFFFF));
    return relay.relayPort.load();
  });
}

KST_CLASSIC(void) SetIpServer(std::int32_t) {
  Shielded([] { Started().RelayLink().StartListener(); });
}
