#pragma once
// The relay's wire format: one UTF-8 line per connection, made of the sender's
// CurrentEvent turned into text by its code page, the 7 decimal digits of the
// sender's RelayTag, and CR LF. The receiver reads the bytes as 7-bit ASCII, so
// a record byte of 0x80 or above, which the sender's code page made a 2- or
// 3-byte UTF-8 sequence, comes back as that many U+FFFD characters.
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

// The bytes a sender writes: record, tag digits, CR LF.
std::string BuildRelayLine(std::span<const std::uint8_t> record, std::int32_t tag,
                           const CodePage& codePage);

// The received bytes as text: 0x00 to 0x7F as themselves, the rest as U+FFFD.
std::u16string DecodeRelayChunk(std::span<const std::uint8_t> chunk);

// Where a text keeps its tag: the 7 characters before the last two (a whole
// line's CR LF), or for a text shorter than 9 characters its first 7 (or all).
std::u16string_view RelayTagText(std::u16string_view text);

}  // namespace kestrune
