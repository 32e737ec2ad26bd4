// SPDX-License-Identifier: Apache-2.0
// BSTR allocation where no OLE Automation exists: the same layout, from this
// library's heap. Hosts make and free these through kst_bstr_alloc/kst_bstr_free.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "DllKestrune/boundary/WideString.h"

namespace kestrune {

WideStr AllocWide(std::u16string_view text) {
  if (text.empty()) return nullptr;
  if (text.size() > std::numeric_limits<std::uint32_t>::max() / 2 - 4) throw std::bad_alloc();
  auto byteLength = static_cast<std::uint32_t>(text.size() * 2);
  auto* block = static_cast<char*>(std::malloc(4 + byteLength + 2));
  if (!block) throw std::bad_alloc();
  std::memcpy(block, &byteLength, 4);
  std::memcpy(block + 4, text.data(), byteLength);
  std::memset(block + 4 + byteLength, 0, 2);
  return reinterpret_cast<WideStr>(block + 4);
}

void FreeWide(WideStr text) {
  if (text) std::free(reinterpret_cast<char*>(text) - 4);
}

std::uint32_t WideLength(const std::uint16_t* text) {
  if (!text) return 0;
  std::uint32_t byteLength;
  std::memcpy(&byteLength, reinterpret_cast<const char*>(text) - 4, 4);
  return byteLength / 2;
}

}  // namespace kestrune
