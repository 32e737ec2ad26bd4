// SPDX-License-Identifier: Apache-2.0
#pragma once
// Byte strings for tests, written as a mix of byte values and ASCII text:
// Concat({0x80, 22, 1, 8, "01021230"}).

#include <cstring>
#include <initializer_list>
#include <string>

#include "Kestrune/events/EventRecord.h"

namespace kestrune::testing {

struct ByteRun {
  ByteRun(int value) : bytes{static_cast<std::uint8_t>(value)} {}
  ByteRun(const char* text) : bytes(text, text + std::strlen(text)) {}
  ByteRun(const Bytes& run) : bytes(run) {}
  Bytes bytes;
};

inline Bytes Concat(std::initializer_list<ByteRun> runs) {
  Bytes out;
  for (const ByteRun& run : runs) out.insert(out.end(), run.bytes.begin(), run.bytes.end());
  return out;
}

inline Bytes Ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A device message with its declared length filled in.
inline Bytes DeviceMessage(int code, std::initializer_list<ByteRun> payload) {
  Bytes message = Concat(payload);
  message.insert(message.begin(),
                 {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(message.size() + 2)});
  return message;
}

// FSK data with the GR-30 checksum byte appended: the two's complement of the
// modulo-256 sum of every byte before it.
inline Bytes WithChecksum(Bytes data) {
  unsigned sum = 0;
  for (std::uint8_t byte : data) sum += byte;
  data.push_back(static_cast<std::uint8_t>(-sum));
  return data;
}

}  // namespace kestrune::testing
