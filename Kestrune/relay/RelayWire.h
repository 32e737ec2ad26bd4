// SPDX-License-Identifier: Apache-2.0
#pragma once
// The relay's wire format: one UTF-8 line per connection, made of the sender's
// CurrentEvent turned into text by its code page, the 7 decimal digits of the
// sender's RelayTag, and CR LF. The receiver decodes the line as UTF-8 and
// turns the text back into bytes by its own code page, so every record byte a
// sender's code page gives a character arrives as it was sent (between PCs of
// one code page); malformed UTF-8 arrives as '?'.
//
// Pure functions; any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Kestrune/platform/CodePage.h"

namespace kestrune {

// Every RelayTag has 7 digits: kRelayTagBase plus an offset below kRelayTagSpan.
inline constexpr std::int32_t kRelayTagBase = 1000000;
inline constexpr std::int32_t kRelayTagSpan = 9000000;
inline constexpr std::size_t kRelayTagDigits = 7;
// A line ends in CR LF.
inline constexpr std::size_t kRelayLineEndBytes = 2;

// The bytes a sender writes: record, tag digits, CR LF.
std::string BuildRelayLine(std::span<const std::uint8_t> record, std::int32_t tag,
                           const CodePage& codePage);

// A received line (without its line end) as text, with the CR LF of a whole
// line after it; malformed UTF-8 becomes U+FFFD.
std::u16string DecodeRelayLine(std::span<const std::uint8_t> line);

// Where a text keeps its tag: the 7 characters before the last two (a whole
// line's CR LF), or for a text shorter than 9 characters its first 7 (or all).
std::u16string_view RelayTagText(std::u16string_view text);

}  // namespace kestrune
