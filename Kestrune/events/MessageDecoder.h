// SPDX-License-Identifier: Apache-2.0
#pragma once
// Turns each complete device message into what the rest of the library sees:
// a RawMessageLog entry always; an event record for the line events (codes 100
// to 109), with the caller's number decoded from FSK or DTMF data; command
// replies (codes 180 to 188) handed to the reply capture.
//
// Threads: DecodeDeviceMessage runs on the poll worker only, once per message
// in the order the messages complete. It keeps no state between messages; the
// store takes its own lock, and the two callbacks run on the calling thread.

#include <functional>
#include <string_view>

#include "Kestrune/events/EventRecord.h"
#include "Kestrune/events/EventStore.h"

namespace kestrune {

class MessageDecoder {
 public:
  // Receives each command reply with the slot it came from.
  using ReplySink = std::function<void(int device, const Bytes& message)>;
  // Shows a failure text ("Error Code: 5" to "Error Code: 8") and returns once
  // it has been delivered.
  using MessageShower = std::function<void(std::string_view text)>;

  MessageDecoder(EventStore& events, ReplySink reply, MessageShower show);

  // A failure while handling the message shows "Error Code: 5" and abandons
  // it: the log entry stays, nothing is queued and no reply is passed on.
  void DecodeDeviceMessage(int device, const Bytes& message);

 private:
  void Decode(int device, const Bytes& message);
  // Appends the record for line event message `message`, whose event code
  // (before decoding) is `code`.
  void QueueLineEvent(int device, std::uint8_t code, const Bytes& message);

  EventStore& events_;
  ReplySink reply_;
  MessageShower show_;
};

}  // namespace kestrune
