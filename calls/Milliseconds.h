// SPDX-License-Identifier: Apache-2.0
// Lengths of time in the unit of the call log's times: milliseconds.
#pragma once

#include <cstdint>

namespace kestrune::calls {

inline constexpr std::int64_t kHourMs = 3600 * 1000;
inline constexpr std::int64_t kDayMs = 24 * kHourMs;

}  // namespace kestrune::calls
