// SPDX-License-Identifier: Apache-2.0
#pragma once
// Event records: counted byte strings whose byte 0 is the event code and byte 1
// the device number. Any byte value may occur, NUL included.

#include <cstdint>
#include <vector>

namespace kestrune {

using Bytes = std::vector<std::uint8_t>;

enum EventCode : std::uint8_t {
  evAnswer = 1,
  evCallerId = 2,
  evHookOn = 3,
  evHookOff = 4,
  evDialNumber = 5,
  evRing = 6,
  evLineDisconnect = 7,
  evMissedCall = 8,
  evDeviceConnect = 9,
  evDeviceDisconnect = 10,
  evLineDisconnectAlt = 20,
  evDtmfCallerIdRaw = 21,  // only inside the decoder, never queued by this library
  evFskCallerIdRaw = 22,   // only inside the decoder, never queued by this library
  evEncodedCaller = 30,
  evUnknown = 100,
};

// The codes that GetNewAnswer reports as themselves; every other code reads as 0.
constexpr bool IsReportedEventCode(std::uint8_t code) {
  return (code >= 1 && code <= 10) || code == 20 || code == 30 || code == 100;
}

}  // namespace kestrune
