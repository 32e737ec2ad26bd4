// SPDX-License-Identifier: Apache-2.0
// BSTRs from OLE Automation's allocator, which host and library share.
#include <new>

#include "DllKestrune/boundary/WideString.h"
#include "Kestrune/platform/win32/OleAutStrings.h"

namespace kestrune {

WideStr AllocWide(std::u16string_view text) {
  if (text.empty()) return nullptr;
  if (text.size() > 0x7FFFFFFE / 2) throw std::bad_alloc();
  WideStr fresh = win32::AllocOleString(text.data(), text.size());
  if (!fresh) throw std::bad_alloc();
  return fresh;
}

void FreeWide(WideStr text) { win32::FreeOleString(text); }

std::uint32_t WideLength(const std::uint16_t* text) { return win32::OleStringLength(text); }

}  // namespace kestrune
