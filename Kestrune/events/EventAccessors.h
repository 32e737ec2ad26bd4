// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the getters hand to the host: which records qualify for each and the
// values and texts they give. The exports only write these into the host's
// variables.
//
// A record qualifies when it is at least 2 bytes long and its byte 0 is an
// accepted code; a field beyond the end of a qualifying record reads as 0.
// Threads: any; the take functions use the store's lock for the read and the
// removal together, and build their results outside it.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "Kestrune/events/EventRecord.h"
#include "Kestrune/events/EventStore.h"
#include "Kestrune/platform/CodePage.h"

namespace kestrune {

// The most a number handed to a host's buffer ever holds. The host does not
// tell the buffer's size; numbers from this library's decoder are shorter,
// but a relayed record's length is decided by the remote peer.
inline constexpr std::size_t kHostNumberBytes = 100;

// The getters of CurrentEvent that hand out a device, a line and a third
// value, or fewer of them.
enum class EventGetter {
  kAnswer,            // evAnswer
  kHockOff,           // evHookOff
  kLineDisconnect,    // evLineDisconnect, evLineDisconnectAlt
  kHockOn,            // evHookOn
  kMissedCall,        // evMissedCall
  kRing,              // evRing
  kDeviceConnect,     // evDeviceConnect
  kDeviceDisConnect,  // evDeviceDisconnect
};

struct EventFields {
  std::uint8_t device = 0;  // byte 1
  std::uint8_t line = 0;    // byte 2
  std::uint8_t third = 0;   // GetRing: byte 3; every other getter: 0
};

// What `getter` hands out for `record`, or nothing when the record does not
// qualify. Getters without a line or third value ignore those fields.
std::optional<EventFields> ReadForGetter(EventGetter getter, const Bytes& record);

struct NumberFields {
  std::uint8_t device = 0;
  std::uint8_t line = 0;
  Bytes number;  // at most kHostNumberBytes
};

// An evDialNumber record's digits: n = byte 3 of them from byte 4 on, fewer
// where the record ends sooner.
std::optional<NumberFields> ReadDialNumber(const Bytes& record);

enum class CallerIdForm {
  kAsReceived,  // n = byte 3 bytes from byte 5 on, fewer where the record ends sooner
  kStandard,    // m = byte 4 bytes of the normalised number
};

// An evCallerId record's number in the given form.
std::optional<NumberFields> ReadCallerId(const Bytes& record, CallerIdForm form);

// The caller-ID take: with a non-empty queue the head becomes CurrentEvent and
// leaves the queue, whatever its code (a head shorter than 2 bytes empties the
// queue). The fields come back only when the head was an evCallerId record.
//
// The normalised number stands at bytes 5+n to 4+n+m. A record with bytes
// after that (a relayed one, which carries the sender's tag and line end) gives
// those m bytes; any other gives its last m bytes, or the whole record when m
// is at least its length, which for a record made by the decoder is the same.
std::optional<NumberFields> TakeCallerId(EventStore& events, CallerIdForm form);

struct EncodedCallerFields {
  std::uint8_t device = 0;
  // ", " and the byte in decimal for every byte but the last two.
  std::u16string text;
};

std::optional<EncodedCallerFields> ReadEncodedCaller(const Bytes& record);

// GetNewCode's rendering of the head of the RawMessageLog, which it removes:
// the code and length, the payload bytes last first, then the entry itself as
// text through `codes`. Nothing when the log is empty or its head is shorter
// than 2 bytes (then the whole log is emptied).
std::optional<std::u16string> TakeRawMessageDump(EventStore& events, const CodePage& codes);

}  // namespace kestrune
