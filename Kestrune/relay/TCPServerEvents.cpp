#include "Kestrune/relay/TCPServerEvents.h"

#include <optional>
#include <string>
#include <utility>

#include "Kestrune/relay/RelayWire.h"
#include "Kestrune/relay/StrToInt.h"

namespace kestrune {

TCPServerEvents::TCPServerEvents(EventStore& events, const CodePage& codePage,
                                 const std::atomic<std::int32_t>& relayTag,
                                 std::function<void(std::string_view)> showMessage)
    : events_(events),
      codePage_(codePage),
      relayTag_(relayTag),
      showMessage_(std::move(showMessage)) {}

void TCPServerEvents::IdTCPServer1Execute(std::span<const std::uint8_t> chunk) const {
  try {
    std::u16string text = DecodeRelayChunk(chunk);
    if (text.empty()) return;
    std::optional<std::int32_t> tag = StrToInt(RelayTagText(text));
    if (tag) {
      if (*tag == relayTag_.load()) return;
      Bytes record = codePage_.FromText(text);
      events_.AppendEvent(record);
      events_.AppendRawMessage(std::move(record));
      return;
    }
  } catch (...) {
    // Out of memory while building the record: the text is dropped like one
    // whose tag is not an integer.
  }
  showMessage_("Error Code: 1");
}

}  // namespace kestrune
