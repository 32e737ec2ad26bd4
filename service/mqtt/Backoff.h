// SPDX-License-Identifier: Apache-2.0
#pragma once
// Delays between reconnection attempts: doubling from `initialMs` up to `maxMs`, each
// drawn at random from the upper half of the current step, so that many services
// that lost one broker together do not come back in lock step. It never runs out.
// Not thread-safe; one per connection loop.

#include <cstdint>
#include <random>

namespace kestrune::mqtt {

struct BackoffSettings {
  int64_t initialMs = 500;
  int64_t maxMs = 30000;
};

class Backoff {
 public:
  explicit Backoff(BackoffSettings settings, uint64_t seed = std::random_device{}());
  int64_t NextDelayMs();
  void Reset() { attempt_ = 0; }

 private:
  BackoffSettings settings_;
  int attempt_ = 0;
  std::mt19937_64 random_;
};

}  // namespace kestrune::mqtt
