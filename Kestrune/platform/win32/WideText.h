// SPDX-License-Identifier: Apache-2.0
#pragma once
// UTF-8 texts of the portable code as the wide strings Windows APIs take.

#include <string>
#include <string_view>

#include "Kestrune/platform/TextEncoding.h"

namespace kestrune {

inline std::wstring WideText(std::string_view utf8) {
  std::u16string text = Utf8ToUtf16(utf8);
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return std::wstring(text.begin(), text.end());
}

}  // namespace kestrune
