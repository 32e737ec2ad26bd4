// SPDX-License-Identifier: Apache-2.0
#pragma once
// How far the call log has come keying its calls' far parties (a migration,
// a rekey), told through the log in tenths so that a large log's minutes at
// a terminal or in the journal show it moving.

#include <cstdint>
#include <functional>

namespace kestrune::cli {

std::function<void(int64_t done, int64_t total)> KeyingProgress();

}  // namespace kestrune::cli
