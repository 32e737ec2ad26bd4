// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/relay/Relay.h"

#include <utility>

#include "Kestrune/platform/TextEncoding.h"
#include "Kestrune/relay/RelayWire.h"

namespace kestrune {

Relay::Relay(EventStore& events, const CodePage& codePage,
             std::function<void(std::string_view)> showMessage, Limits limits)
    : events_(events),
      codePage_(codePage),
      receiver_(events, codePage, relayTag, std::move(showMessage)),
      listener_(
          [this](const PeerAddress& peer, std::span<const std::uint8_t> line) {
            receiver_.IdTCPServer1Execute(peer, line);
          },
          peers_, limits) {}

Relay::~Relay() { listener_.Stop(); }

void Relay::StartListener() {
  if (!listenerOff_.load()) listener_.Start(relayPort.load());
}

void Relay::RestartListener() {
  listenerOff_.store(false);
  listener_.Start(relayPort.load());
}

void Relay::TurnListenerOff() {
  listenerOff_.store(true);
  listener_.Stop();
}

std::uint8_t Relay::SendCurrentEvent(const std::string& host) {
  auto hostBytes = reinterpret_cast<const std::uint8_t*>(host.data());
  DeliverCurrentEvent(Utf16ToUtf8(codePage_.ToText({hostBytes, host.size()})), relayPort.load());
  return 0;
}

bool Relay::DeliverCurrentEvent(const std::string& hostUtf8, std::uint16_t port) {
  return sender_.Send(hostUtf8, port, [this] {
    const std::int32_t tag = tags_.Draw();
    relayTag.store(tag);
    const Bytes record = events_.CurrentEvent();
    return BuildRelayLine(record, tag, codePage_);
  });
}

}  // namespace kestrune
