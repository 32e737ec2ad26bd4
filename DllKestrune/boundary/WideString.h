// SPDX-License-Identifier: Apache-2.0
#pragma once
// The WideString kind at the export boundary: a BSTR, UTF-16 text with its
// byte length in the 4 bytes before it; NULL is the empty text. BSTRs come from
// the allocator that host and library share (oleaut32 on Windows, this
// library's kst_bstr_* elsewhere), so a result releases the variable's old
// value through it.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

using WideStr = std::uint16_t*;

// NULL for empty text.
WideStr AllocWide(std::u16string_view text);
void FreeWide(WideStr text);
std::uint32_t WideLength(const std::uint16_t* text);

std::u16string ReadWide(const std::uint16_t* text);
// Releases the variable's old value, then stores text (NULL when empty). A NULL
// variable address receives nothing.
void StoreWide(WideStr* variable, std::u16string_view text);

}  // namespace kestrune
