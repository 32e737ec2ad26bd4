// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/NormaliseNumber.h"

#include <string>
#include <string_view>

namespace kestrune {

Bytes NormaliseNumber(std::span<const std::uint8_t> number) {
  std::string t;
  for (std::uint8_t b : number)
    if (b >= '0' && b <= '9') t.push_back(static_cast<char>(b));
  if (t.size() < 3) return {};

  // International form with the country code: the prefix up to and including
  // the first "98" becomes the trunk prefix '0'.
  for (std::string_view prefix : {"98", "098", "0098"}) {
    if (t.starts_with(prefix)) {
      t.replace(0, prefix.size(), 1, '0');
      break;
    }
  }
  // A national mobile number written without its trunk prefix.
  if (t.size() == 10 && t[0] == '9') t.insert(t.begin(), '0');
  // One zero too many: drop exactly one, even when more follow.
  if (t.starts_with("00")) t.erase(0, 1);

  std::string_view result = t;
  if (!t.starts_with("09") && result.size() > 8) result.remove_prefix(result.size() - 8);
  return Bytes(result.begin(), result.end());
}

}  // namespace kestrune
