// SPDX-License-Identifier: Apache-2.0
#pragma once
// Draws RelayTags: 7-digit numbers, uniform over kRelayTagBase to
// kRelayTagBase + kRelayTagSpan - 1.
//
// Each generator is seeded once, when made, from the system's entropy source
// mixed with a high-resolution clock and its own address, so that two
// processes (or two libraries in one process) draw different sequences even
// where the entropy source is deterministic.
//
// Threads: not synchronised; the sender draws under its own lock.

#include <cstdint>
#include <random>

namespace kestrune {

class RelayTagGenerator {
 public:
  RelayTagGenerator();
  std::int32_t Draw();

 private:
  std::mt19937 engine_;
};

}  // namespace kestrune
