// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>

namespace kestrune::calls {

// A UUID version 7 (RFC 9562): 48 bits of Unix time in ms, then 74 random bits
// from std::random_device, so ids sort by time and do not clash across machines.
// Within one process ids sort in the order made, even within one ms or when
// the clock steps back.
std::string NewUuidV7(int64_t nowMs);

}  // namespace kestrune::calls
