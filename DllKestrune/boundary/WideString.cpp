// SPDX-License-Identifier: Apache-2.0
#include "DllKestrune/boundary/WideString.h"

namespace kestrune {

std::u16string ReadWide(const std::uint16_t* text) {
  if (!text) return {};
  std::uint32_t units = WideLength(text);
  return std::u16string(reinterpret_cast<const char16_t*>(text), units);
}

void StoreWide(WideStr* variable, std::u16string_view text) {
  if (!variable) return;
  WideStr fresh = AllocWide(text);
  FreeWide(*variable);
  *variable = fresh;
}

}  // namespace kestrune
