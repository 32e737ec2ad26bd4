// SPDX-License-Identifier: Apache-2.0
#pragma once
// The event relay: the RelayListener queues events forwarded by other PCs, the
// RelaySender forwards this library's CurrentEvent to another PC, both on
// RelayPort. Lines are accepted only from the peers the filter allows
// (loopback, private and link-local networks unless the host says otherwise),
// and only as plausible records within each peer's rate and the relay's
// budget of the queue (TCPServerEvents.h).
//
// Threads: every member may be used from any thread, except that Stop and
// StartListener must not be called from the message callback (they wait for
// the connection that called it). The store and code page must outlive the
// relay; showMessage is called on connection threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Kestrune/events/EventStore.h"
#include "Kestrune/platform/CodePage.h"
#include "Kestrune/relay/PeerFilter.h"
#include "Kestrune/relay/RelayListener.h"
#include "Kestrune/relay/RelaySender.h"
#include "Kestrune/relay/RelayTagGenerator.h"
#include "Kestrune/relay/TCPServerEvents.h"

namespace kestrune {

class Relay {
 public:
  using Limits = RelayListener::Limits;

  // showMessage delivers "Error Code: 1" for a received text whose tag is not
  // an integer, and returns once it has been seen.
  Relay(EventStore& events, const CodePage& codePage,
        std::function<void(std::string_view)> showMessage, Limits limits = {});
  // Stops the listener and waits for its threads.
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // StartRelayListener at the library's start: stops the listener (ending the
  // connections it serves and waiting for them), then listens again at
  // RelayPort, unless the host turned the listener off. A port that cannot be
  // listened on leaves it inactive, silently (ListenError says why).
  void StartListener();
  // SetIpServer: the same, also after the listener was turned off.
  void RestartListener();
  // A host that does not want relayed events: the listener stops, and the
  // library's start leaves it off.
  void TurnListenerOff();
  bool ListenerTurnedOff() const { return listenerOff_.load(); }
  // Forwards CurrentEvent to host (8-bit text in the code page) at RelayPort.
  // Always 0, delivered or not. RelayTag changes only once a connection stands.
  std::uint8_t SendCurrentEvent(const std::string& host);
  // The same send to host (UTF-8) at port; whether the line was delivered.
  bool DeliverCurrentEvent(const std::string& hostUtf8, std::uint16_t port);
  // Replaces the allowed peers (syntax in PeerFilter.h); false leaves them.
  bool AllowPeers(std::string_view list) { return peers_.SetList(list); }
  // Unload: the listener stops for good unless started again.
  void Stop() { listener_.Stop(); }

  // The port listened on; 0 while inactive (RelayPort 0 listens on a port the
  // system picks).
  std::uint16_t ListeningPort() const { return listener_.Port(); }
  // Why the latest start of the listener could not listen; empty if it could.
  std::string ListenError() const { return listener_.LastError(); }
  // How many received lines have been handled (queued, dropped or refused
  // with "Error Code: 1").
  std::uint64_t HandledLines() const { return listener_.HandledLines(); }

  std::atomic<std::uint16_t> relayPort{9022};
  // 0 until the first send that connects; compared with every received tag.
  std::atomic<std::int32_t> relayTag{0};

 private:
  EventStore& events_;
  const CodePage& codePage_;
  PeerFilter peers_;
  std::atomic<bool> listenerOff_{false};
  TCPServerEvents receiver_;
  RelaySender sender_;
  // Drawn only under the sender's lock.
  RelayTagGenerator tags_;
  // Last, so that it stops before what its connections use goes away.
  RelayListener listener_;
};

}  // namespace kestrune
