// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/win32/OleAutStrings.h"

#include <windows.h>
#include <oleauto.h>

namespace kestrune::win32 {

static_assert(sizeof(OLECHAR) == sizeof(std::uint16_t));

std::uint16_t* AllocOleString(const char16_t* text, std::size_t length) {
  return reinterpret_cast<std::uint16_t*>(
      SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text), static_cast<UINT>(length)));
}

void FreeOleString(std::uint16_t* text) { SysFreeString(reinterpret_cast<BSTR>(text)); }

std::uint32_t OleStringLength(const std::uint16_t* text) {
  return SysStringLen(const_cast<BSTR>(reinterpret_cast<const OLECHAR*>(text)));
}

}  // namespace kestrune::win32
