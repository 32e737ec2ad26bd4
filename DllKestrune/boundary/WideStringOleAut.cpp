// SPDX-License-Identifier: Apache-2.0
// BSTRs from OLE Automation's allocator, which host and library share.
#include <windows.h>
#include <oleauto.h>

#include <new>

#include "DllKestrune/boundary/WideString.h"

namespace kestrune {

static_assert(sizeof(OLECHAR) == sizeof(std::uint16_t));

WideStr AllocWide(std::u16string_view text) {
  if (text.empty()) return nullptr;
  if (text.size() > 0x7FFFFFFE / 2) throw std::bad_alloc();
  BSTR fresh = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                 static_cast<UINT>(text.size()));
  if (!fresh) throw std::bad_alloc();
  return reinterpret_cast<WideStr>(fresh);
}

void FreeWide(WideStr text) { SysFreeString(reinterpret_cast<BSTR>(text)); }

std::uint32_t WideLength(const std::uint16_t* text) {
  return SysStringLen(const_cast<BSTR>(reinterpret_cast<const OLECHAR*>(text)));
}

}  // namespace kestrune
