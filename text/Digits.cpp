// SPDX-License-Identifier: Apache-2.0
#include "text/Digits.h"

namespace kestrune::text {

std::string LatinDigits(std::string_view s) {
  // U+0660..U+0669 is D9 A0..D9 A9 in UTF-8, U+06F0..U+06F9 is DB B0..DB B9:
  // two bytes each, whose second byte gives the value. A lead byte is never a
  // continuation byte, so no digit is found inside another character.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (i + 1 < s.size() && (lead == 0xD9 || lead == 0xDB)) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      const unsigned first = lead == 0xD9 ? 0xA0 : 0xB0;
      if (next >= first && next <= first + 9) {
        out += char('0' + (next - first));
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace kestrune::text
