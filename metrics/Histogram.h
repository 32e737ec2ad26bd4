// SPDX-License-Identifier: Apache-2.0
#pragma once
// A histogram with fixed upper bounds, as Prometheus reads one: each bucket
// counts the observations less than or equal to its bound, so the counts are
// cumulative, and a last bucket (+Inf) holds them all.
//
// Threads: Observe and Read from any thread; one short mutex.

#include <cstdint>
#include <mutex>
#include <vector>

namespace kestrune::metrics {

class Histogram {
 public:
  // Finite bounds in ascending order; throws std::invalid_argument otherwise.
  explicit Histogram(std::vector<double> upperBounds);

  void Observe(double value);

  struct Snapshot {
    std::vector<double> upperBounds;       // without +Inf
    std::vector<std::uint64_t> cumulative;  // one per bound, then +Inf (== count)
    std::uint64_t count = 0;
    double sum = 0;
  };
  Snapshot Read() const;

 private:
  const std::vector<double> bounds_;
  mutable std::mutex mutex_;
  std::vector<std::uint64_t> counts_;  // per bucket, not cumulative; last: above every bound
  double sum_ = 0;
};

}  // namespace kestrune::metrics
