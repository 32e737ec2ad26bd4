// SPDX-License-Identifier: Apache-2.0
#pragma once
// Decoder of the DTMF tone codes a box forwards for a caller ID or for digits
// dialled on the line: 1 to 9 the digits '1' to '9', 10 the digit '0', 15 a
// tone that carries no digit; every other code ends the number. Pure; any
// thread.

#include <cstdint>
#include <optional>
#include <span>

#include "Kestrune/events/EventRecord.h"

namespace kestrune {

// Numbers of this many digits or more are given as empty.
inline constexpr std::size_t kDtmfDigitLimit = 50;

// The digits of the run of number codes at the end of D, in D's order, or
// nothing when D is empty or ends with a code that ends the number. Whatever
// stands before the run is ignored.
std::optional<Bytes> DecodeDtmf(std::span<const std::uint8_t> data);

}  // namespace kestrune
