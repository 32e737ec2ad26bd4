// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/relay/TCPServerEvents.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "Kestrune/relay/RelayLineFramer.h"
#include "Kestrune/relay/RelayWire.h"
#include "Kestrune/relay/StrToInt.h"

namespace kestrune {
namespace {

// The tag digits and CR LF that follow the record.
constexpr std::size_t kLineTail = 9;

bool Plausible(const Bytes& text) {
  return text.size() >= kLineTail + 2 &&
         text.size() <= kLineTail + RelayLineFramer::kMaxRecordBytes;
}

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TCPServerEvents::TCPServerEvents(EventStore& events, const CodePage& codePage,
                                 const std::atomic<std::int32_t>& relayTag,
                                 std::function<void(std::string_view)> showMessage)
    : events_(events),
      codePage_(codePage),
      relayTag_(relayTag),
      showMessage_(std::move(showMessage)) {}

void TCPServerEvents::IdTCPServer1Execute(const PeerAddress& peer,
                                          std::span<const std::uint8_t> line) {
  try {
    const std::u16string text = DecodeRelayLine(line);
    std::optional<std::int32_t> tag = StrToInt(RelayTagText(text));
    if (tag) {
      if (*tag == relayTag_.load()) return;
      Bytes record = codePage_.FromText(text);
      if (!Plausible(record) || !rate_.Admit(peer, NowMs())) return;
      events_.AppendRelayedEvent(record);
      events_.AppendRawMessage(std::move(record));
      return;
    }
  } catch (...) {
    // Out of memory while building the record: the line is dropped like one
    // whose tag is not an integer.
  }
  showMessage_("Error Code: 1");
}

}  // namespace kestrune
