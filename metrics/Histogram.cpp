// SPDX-License-Identifier: Apache-2.0
#include "metrics/Histogram.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrune::metrics {

Histogram::Histogram(std::vector<double> upperBounds)
    : bounds_(std::move(upperBounds)), counts_(bounds_.size() + 1, 0) {
  for (std::size_t i = 0; i < bounds_.size(); ++i)
    if (!std::isfinite(bounds_[i]) || (i > 0 && bounds_[i] <= bounds_[i - 1]))
      throw std::invalid_argument("histogram bounds must be finite and ascending");
}

void Histogram::Observe(double value) {
  // The first bound not below the value: a value on a bound counts in it.
  const auto bucket = std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin();
  std::lock_guard lock(mutex_);
  ++counts_[static_cast<std::size_t>(bucket)];
  sum_ += value;
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot snapshot;
  snapshot.upperBounds = bounds_;
  std::lock_guard lock(mutex_);
  std::uint64_t running = 0;
  for (const auto count : counts_) {
    running += count;
    snapshot.cumulative.push_back(running);
  }
  snapshot.count = running;
  snapshot.sum = sum_;
  return snapshot;
}

}  // namespace kestrune::metrics
