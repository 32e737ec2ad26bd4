// SPDX-License-Identifier: Apache-2.0
#pragma once
// UTF-8 <-> UTF-16 for the library's UTF-8 faces (the modern API, message
// handlers, the relay wire). Malformed input becomes U+FFFD; never throws.

#include <string>
#include <string_view>

namespace kestrune {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace kestrune
