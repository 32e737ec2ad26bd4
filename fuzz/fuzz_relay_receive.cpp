// SPDX-License-Identifier: Apache-2.0
// The relay's receive side fed the bytes of one connection in reads of any
// length and content, as a connection delivers them: each read is preceded by
// one length byte. The framer cuts them into lines for the handler.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Kestrune/events/EventStore.h"
#include "Kestrune/platform/CodePage.h"
#include "Kestrune/relay/RelayLineFramer.h"
#include "Kestrune/relay/TCPServerEvents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  EventStore events;
  Latin1CodePage codePage;
  std::atomic<std::int32_t> relayTag{1234};
  TCPServerEvents handler(events, codePage, relayTag, [](std::string_view) {});
  RelayLineFramer framer;
  const PeerAddress peer{};
  auto handle = [&](std::span<const std::uint8_t> line) {
    if (line.size() > RelayLineFramer::kMaxLineBytes) __builtin_trap();
    handler.IdTCPServer1Execute(peer, line);
  };

  std::span<const std::uint8_t> input(data, size);
  while (!input.empty()) {
    std::size_t length = std::min<std::size_t>(input[0], input.size() - 1);
    framer.Feed(input.subspan(1, length), handle);
    input = input.subspan(1 + length);
  }
  framer.Finish(handle);
  while (events.QueuedEvents() > 0) {
    events.NextEventCode();
    events.TakeHeadForCallerIdWithDetails();
  }
  return 0;
}
