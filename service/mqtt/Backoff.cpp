// SPDX-License-Identifier: Apache-2.0
#include "service/mqtt/Backoff.h"

#include <algorithm>

namespace kestrune::mqtt {

Backoff::Backoff(BackoffSettings settings, uint64_t seed) : settings_(settings), random_(seed) {
  settings_.initialMs = std::max<int64_t>(1, settings_.initialMs);
  settings_.maxMs = std::max(settings_.initialMs, settings_.maxMs);
}

int64_t Backoff::NextDelayMs() {
  int64_t step = settings_.initialMs;
  for (int i = 0; i < attempt_ && step < settings_.maxMs; ++i) step *= 2;
  step = std::min(step, settings_.maxMs);
  if (step < settings_.maxMs) ++attempt_;
  std::uniform_int_distribution<int64_t> half(step / 2, step);
  return half(random_);
}

}  // namespace kestrune::mqtt
