// The relay's receive handler fed chunks of any length and content, as
// connections deliver them: each chunk is preceded by one length byte.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Kestrune/events/EventStore.h"
#include "Kestrune/platform/CodePage.h"
#include "Kestrune/relay/TCPServerEvents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  EventStore events;
  Latin1CodePage codePage;
  std::atomic<std::int32_t> relayTag{1234};
  TCPServerEvents handler(events, codePage, relayTag, [](std::string_view) {});

  std::span<const std::uint8_t> input(data, size);
  while (!input.empty()) {
    std::size_t length = std::min<std::size_t>(input[0], input.size() - 1);
    handler.IdTCPServer1Execute(input.subspan(1, length));
    input = input.subspan(1 + length);
  }
  while (events.QueuedEvents() > 0) {
    events.NextEventCode();
    events.TakeHeadForCallerIdWithDetails();
  }
  return 0;
}
