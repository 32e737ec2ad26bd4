// SPDX-License-Identifier: Apache-2.0
#pragma once
// The integer reading rule of the relay's tag test, as Pascal's StrToInt reads
// a text: leading spaces are skipped, then an optional '+' or '-', then either
// decimal digits or hexadecimal digits after a '$', 'x' or "0x" prefix (X in
// either case). The digits must run to the end of the text. Decimal values must
// fit a signed 32-bit integer; hexadecimal ones may use all 32 bits and are
// taken as that bit pattern ("$FFFFFFFF" is -1). Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune {

// Nothing when the text is not an integer by the rule above.
std::optional<std::int32_t> StrToInt(std::u16string_view text);

}  // namespace kestrune
