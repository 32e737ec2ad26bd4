// SPDX-License-Identifier: Apache-2.0
// One device message, as the poll pass hands it on, through the decoder and
// then every take the host side makes of the store.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Kestrune/events/EventStore.h"
#include "Kestrune/events/MessageDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  using namespace kestrune;
  EventStore events;
  MessageDecoder decoder(
      events, [](int, const Bytes&) {}, [](std::string_view) {});
  // Byte 0 picks the slot (1..100); the rest is the message.
  int device = 1 + data[0] % 100;
  decoder.DecodeDeviceMessage(device, Bytes(data + 1, data + size));

  // GetNewAnswer's look at the head, then the caller-ID getters' take, which
  // removes every head whatever its code.
  while (events.QueuedEvents() > 0) {
    events.NextEventCode();
    events.CurrentEventWithDetails();
    events.TakeHeadForCallerIdWithDetails();
  }
  while (events.TakeRawMessage()) {
  }
  return 0;
}
