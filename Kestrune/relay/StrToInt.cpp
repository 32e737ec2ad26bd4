// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/relay/StrToInt.h"

namespace kestrune {
namespace {

int DigitValue(char16_t c, unsigned base) {
  int value = -1;
  if (c >= u'0' && c <= u'9') value = c - u'0';
  if (c >= u'a' && c <= u'f') value = c - u'a' + 10;
  if (c >= u'A' && c <= u'F') value = c - u'A' + 10;
  return value < static_cast<int>(base) ? value : -1;
}

bool IsX(char16_t c) { return c == u'x' || c == u'X'; }

}  // namespace

std::optional<std::int32_t> StrToInt(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';

  unsigned base = 10;
  if (i < text.size() && (text[i] == u'$' || IsX(text[i]))) {
    base = 16;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == u'0' && IsX(text[i + 1])) {
    base = 16;
    i += 2;
  }
  // Hexadecimal may fill all 32 bits; decimal stops at the signed range, one
  // further for the most negative value.
  const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);

  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int digit = DigitValue(text[i], base);
    if (digit < 0) return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
    if (value > limit) return std::nullopt;
  }
  auto bits = static_cast<std::uint32_t>(value);
  if (negative) bits = 0u - bits;
  return static_cast<std::int32_t>(bits);
}

}  // namespace kestrune
