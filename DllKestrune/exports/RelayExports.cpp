// SPDX-License-Identifier: Apache-2.0
// Exports of the event relay: the classic three and the modern allow-list.
#include <algorithm>
#include <string>

#include "DllKestrune/ClassicExports.h"
#include "DllKestrune/exports/ExportSupport.h"
#include <kestrune/kestrune.h>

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
  Shielded([] { Started().RelayLink().RestartListener(); });
}

extern "C" KST_API int KST_CALL kst_relay_allow(const char* list) {
  if (!list) return KST_EINVAL;
  // A setting, not a working call: the library is not started for it.
  return Shielded(
      [&] { return ProcessLibrary().RelayLink().AllowPeers(list) ? KST_OK : KST_EINVAL; },
      KST_EINVAL);
}

extern "C" KST_API int KST_CALL kst_relay_listener_off(void) {
  return Shielded([] { return ProcessLibrary().TurnRelayListenerOff() ? KST_OK : KST_ESTATE; },
                  KST_ESTATE);
}

extern "C" KST_API int KST_CALL kst_relay_listening(char* reason, size_t cap) {
  return Shielded(
      [&]() -> int {
        Library& library = ProcessLibrary();
        Relay& relay = library.RelayLink();
        if (const std::uint16_t port = relay.ListeningPort()) return port;
        std::string why = !library.Started()          ? "the library has not started"
                          : relay.ListenerTurnedOff() ? "turned off"
                                                      : relay.ListenError();
        if (why.empty()) why = "stopped";
        if (reason && cap > 0) {
          const std::size_t length = std::min(why.size(), cap - 1);
          std::copy_n(why.begin(), length, reason);
          reason[length] = '\0';
        }
        return 0;
      },
      0);
}
