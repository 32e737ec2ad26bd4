// SPDX-License-Identifier: Apache-2.0
#pragma once
// The relay listener's receive handler: turns one received line into a queued
// event, a dropped own line, a dropped junk line, or "Error Code: 1".
//
// A line comes from RelayLineFramer, without its line end; the handler puts
// CR LF back, so a queued relayed record is the sender's record, its 7 tag
// digits and CR LF, as classic hosts read it. The line is decoded as UTF-8
// and turned into bytes by the code page.
//
// A line whose tag text is not an integer shows "Error Code: 1". Of the rest,
// the handler queues only plausible records from peers within their rate
// (PeerRateLimit): a record of 2 to RelayLineFramer::kMaxRecordBytes bytes in
// front of the tag; anything else is dropped silently. Queued records go to
// the EventQueue within the relay's own budget (EventStore::kRelayedBudget)
// and to the RawMessageLog.
//
// Threads: IdTCPServer1Execute runs on the connection threads, several at once.
// The store, code page and tag it refers to must outlive it, and showMessage
// must be callable from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "Kestrune/events/EventStore.h"
#include "Kestrune/platform/CodePage.h"
#include "Kestrune/relay/PeerRateLimit.h"

namespace kestrune {

class TCPServerEvents {
 public:
  // showMessage delivers "Error Code: 1" and returns once it has been seen; the
  // connection waits for it.
  TCPServerEvents(EventStore& events, const CodePage& codePage,
                  const std::atomic<std::int32_t>& relayTag,
                  std::function<void(std::string_view)> showMessage);

  // line: one line from peer, without its line end.
  void IdTCPServer1Execute(const PeerAddress& peer, std::span<const std::uint8_t> line);

 private:
  EventStore& events_;
  const CodePage& codePage_;
  const std::atomic<std::int32_t>& relayTag_;
  std::function<void(std::string_view)> showMessage_;
  PeerRateLimit rate_;
};

}  // namespace kestrune
