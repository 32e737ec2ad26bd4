// SPDX-License-Identifier: Apache-2.0
#include "metrics/Histogram.h"

#include <cmath>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace kestrune::metrics {
namespace {

TEST(Histogram, EachBucketCountsTheValuesUpToItsBound) {
  const std::vector<double> bounds = {0.001, 0.01, 0.1, 1};
  // On a bound, just above one, below the first, above the last, negative.
  const std::vector<double> values = {0.001, 0.0010001, 0.0005, 0.01, 0.05, 1, 2.5, 100, -1, 0};
  Histogram histogram(bounds);
  for (double value : values) histogram.Observe(value);
  const auto snapshot = histogram.Read();
  ASSERT_EQ(snapshot.cumulative.size(), bounds.size() + 1);
  double sum = 0;
  for (double value : values) sum += value;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    std::uint64_t expected = 0;
    for (double value : values) expected += value <= bounds[i] ? 1 : 0;
    EXPECT_EQ(snapshot.cumulative[i], expected) << "le=" << bounds[i];
  }
  EXPECT_EQ(snapshot.cumulative.back(), values.size());
  EXPECT_EQ(snapshot.count, values.size());
  EXPECT_DOUBLE_EQ(snapshot.sum, sum);
}

TEST(Histogram, ObservationsFromManyThreadsAreAllCounted) {
  Histogram histogram({1, 2});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&histogram, t] {
      for (int i = 0; i < 10000; ++i) histogram.Observe(t);
    });
  for (auto& thread : threads) thread.join();
  const auto snapshot = histogram.Read();
  EXPECT_EQ(snapshot.cumulative, (std::vector<std::uint64_t>{20000, 30000, 40000}));
  EXPECT_DOUBLE_EQ(snapshot.sum, 60000);
}

TEST(Histogram, BoundsMustBeFiniteAndAscending) {
  for (const auto& bounds : std::vector<std::vector<double>>{{1, 1}, {2, 1}, {1, INFINITY}, {NAN}})
    EXPECT_THROW(Histogram{std::vector<double>(bounds)}, std::invalid_argument);
  EXPECT_NO_THROW(Histogram({}));
}

}  // namespace
}  // namespace kestrune::metrics
