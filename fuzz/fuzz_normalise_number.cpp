// SPDX-License-Identifier: Apache-2.0
// Any bytes as a caller's number: the result is digits only, and nothing at
// all when the number holds fewer than 3 digits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "Kestrune/events/NormaliseNumber.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> number(data, size);
  kestrune::Bytes result = kestrune::NormaliseNumber(number);
  auto isDigit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
  if (!std::all_of(result.begin(), result.end(), isDigit)) std::abort();
  if (std::count_if(number.begin(), number.end(), isDigit) < 3 && !result.empty()) std::abort();
  return 0;
}
