// SPDX-License-Identifier: Apache-2.0
#pragma once
// The system's ANSI code page (GetACP) for the byte/text conversions, one
// byte at a time through MultiByteToWideChar and one character at a time back
// through WideCharToMultiByte, both without flags.
//
// Only a single-byte code page gives every byte its own character;
// MakeAnsiCodePage falls back to Latin-1 elsewhere (a multi-byte ANSI code
// page would merge or drop message bytes).
//
// Thread safety: immutable after construction.

#include <array>
#include <memory>

#include "Kestrune/platform/CodePage.h"

namespace kestrune {

class AnsiCodePage final : public CodePage {
 public:
  // The code page must be single-byte.
  explicit AnsiCodePage(unsigned number);
  std::uint16_t Number() const override { return number_; }
  std::u16string ToText(std::span<const std::uint8_t> bytes) const override;
  Bytes FromText(std::u16string_view text) const override;

 private:
  std::uint16_t number_;
  std::array<char16_t, 256> toText_{};
};

std::unique_ptr<CodePage> MakeAnsiCodePage();

}  // namespace kestrune
