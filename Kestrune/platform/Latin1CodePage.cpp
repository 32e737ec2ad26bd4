// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/CodePage.h"

namespace kestrune {

std::u16string Latin1CodePage::ToText(std::span<const std::uint8_t> bytes) const {
  return std::u16string(bytes.begin(), bytes.end());
}

Bytes Latin1CodePage::FromText(std::u16string_view text) const {
  Bytes bytes;
  bytes.reserve(text.size());
  for (char16_t c : text) bytes.push_back(c < 0x100 ? static_cast<std::uint8_t>(c) : '?');
  return bytes;
}

}  // namespace kestrune
