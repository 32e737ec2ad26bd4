#pragma once
// The relay listener's receive handler: turns one chunk of received bytes into
// a queued event, a dropped own line, or "Error Code: 1".
//
// Each chunk is one text: the handler does not look for the line end, so a
// line that arrives in two chunks is two texts, and two lines in one chunk are
// one. Only the tag test looks inside the text.
//
// Threads: IdTCPServer1Execute runs on the connection threads, several at once.
// It keeps no state of its own; the store, code page and tag it refers to must
// outlive it, and showMessage must be callable from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "Kestrune/events/EventStore.h"
#include "Kestrune/platform/CodePage.h"

namespace kestrune {

class TCPServerEvents {
 public:
  // showMessage delivers "Error Code: 1" and returns once it has been seen; the
  // connection waits for it.
  TCPServerEvents(EventStore& events, const CodePage& codePage,
                  const std::atomic<std::int32_t>& relayTag,
                  std::function<void(std::string_view)> showMessage);

  void IdTCPServer1Execute(std::span<const std::uint8_t> chunk) const;

 private:
  EventStore& events_;
  const CodePage& codePage_;
  const std::atomic<std::int32_t>& relayTag_;
  std::function<void(std::string_view)> showMessage_;
};

}  // namespace kestrune
