// SPDX-License-Identifier: Apache-2.0
#pragma once
// The standard form of a telephone number: its digits only; a national mobile
// number ('09...') whole, every other number cut to its last 8 digits, with the
// country code 98 and doubled trunk prefixes folded into one leading '0'.
// Pure: no state, no failure. The result is empty for fewer than 3 digits.

#include <cstdint>
#include <span>

#include "Kestrune/events/EventRecord.h"

namespace kestrune {

Bytes NormaliseNumber(std::span<const std::uint8_t> number);

}  // namespace kestrune
