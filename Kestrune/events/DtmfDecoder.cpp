// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/DtmfDecoder.h"

#include <algorithm>

namespace kestrune {
namespace {

constexpr std::uint8_t kToneZero = 10;
constexpr std::uint8_t kToneWithoutDigit = 15;

bool EndsNumber(std::uint8_t code) {
  return code == 0 || (code > kToneZero && code != kToneWithoutDigit);
}

}  // namespace

std::optional<Bytes> DecodeDtmf(std::span<const std::uint8_t> data) {
  if (data.empty() || EndsNumber(data.back())) return std::nullopt;
  Bytes digits;
  for (auto code = data.rbegin(); code != data.rend() && !EndsNumber(*code); ++code) {
    if (*code == kToneWithoutDigit) continue;
    digits.push_back(*code == kToneZero ? '0' : static_cast<std::uint8_t>('0' + *code));
  }
  if (digits.size() >= kDtmfDigitLimit) return Bytes{};
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace kestrune
