// SPDX-License-Identifier: Apache-2.0
#pragma once
// BSTRs from OLE Automation's allocator, which a Windows host and the library
// share: a host frees what the library gives it with SysFreeString.
//
// Any thread.

#include <cstddef>
#include <cstdint>

namespace kestrune::win32 {

// A BSTR holding length UTF-16 code units of text; null when out of memory.
std::uint16_t* AllocOleString(const char16_t* text, std::size_t length);
void FreeOleString(std::uint16_t* text);  // null is fine
std::uint32_t OleStringLength(const std::uint16_t* text);  // in code units; 0 for null

}  // namespace kestrune::win32
