// SPDX-License-Identifier: Apache-2.0
#pragma once
// A single-byte code page for the conversions between bytes and text: one byte
// is one UTF-16 unit and back. Characters the code page lacks become '?'.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Kestrune/events/EventRecord.h"

namespace kestrune {

class CodePage {
 public:
  virtual ~CodePage() = default;
  // The code page number stored in the header of string blocks made with it.
  virtual std::uint16_t Number() const = 0;
  virtual std::u16string ToText(std::span<const std::uint8_t> bytes) const = 0;
  virtual Bytes FromText(std::u16string_view text) const = 0;
};

// ISO 8859-1, used where the system has no ANSI code page: every byte is the
// character of the same number, so any byte string survives the round trip.
class Latin1CodePage final : public CodePage {
 public:
  std::uint16_t Number() const override { return 28591; }
  std::u16string ToText(std::span<const std::uint8_t> bytes) const override;
  Bytes FromText(std::u16string_view text) const override;
};

}  // namespace kestrune
