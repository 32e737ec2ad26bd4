// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/win32/AnsiCodePage.h"

#include <windows.h>

namespace kestrune {

AnsiCodePage::AnsiCodePage(unsigned number) : number_(static_cast<std::uint16_t>(number)) {
  for (int byte = 0; byte < 256; ++byte) {
    const char in = static_cast<char>(byte);
    wchar_t out = L'?';
    // A byte the code page leaves undefined becomes '?', as FromText makes of
    // a character it lacks.
    if (MultiByteToWideChar(number, 0, &in, 1, &out, 1) != 1) out = L'?';
    toText_[byte] = static_cast<char16_t>(out);
  }
}

std::u16string AnsiCodePage::ToText(std::span<const std::uint8_t> bytes) const {
  std::u16string text;
  text.reserve(bytes.size());
  for (std::uint8_t byte : bytes) text.push_back(toText_[byte]);
  return text;
}

Bytes AnsiCodePage::FromText(std::u16string_view text) const {
  Bytes bytes;
  bytes.reserve(text.size());
  for (char16_t unit : text) {
    const wchar_t in = static_cast<wchar_t>(unit);
    char out = '?';
    if (WideCharToMultiByte(number_, 0, &in, 1, &out, 1, nullptr, nullptr) != 1) out = '?';
    bytes.push_back(static_cast<std::uint8_t>(out));
  }
  return bytes;
}

std::unique_ptr<CodePage> MakeAnsiCodePage() {
  const UINT number = GetACP();
  CPINFO info;
  if (GetCPInfo(number, &info) && info.MaxCharSize == 1)
    return std::make_unique<AnsiCodePage>(number);
  return std::make_unique<Latin1CodePage>();
}

}  // namespace kestrune
