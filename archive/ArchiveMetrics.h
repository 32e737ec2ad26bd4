// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the archive counts, and those figures as /metrics shows them (Prometheus
// text). The archive's loop writes them, the metrics server's thread reads them.
//
// Lag behind the broker, as far as a subscriber can see it: the messages received
// and not yet acknowledged (they wait for a commit) and how long the oldest of them
// has waited. While PostgreSQL is down both grow; the backlog the broker still holds
// for the group is the broker's own figure.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "archive/CallUpdate.h"
#include "metrics/Histogram.h"

namespace kestrune::archive {

inline constexpr std::array kRefusals = {Refusal::NotCallsTopic, Refusal::NotAnUpdate,
                                         Refusal::Oversized, Refusal::FutureSchema,
                                         Refusal::ForeignCall};

struct ArchiveCounters {
  std::atomic<uint64_t> updatesWritten{0}, batches{0}, pgErrors{0}, brokerConnects{0};
  std::array<std::atomic<uint64_t>, kRefusals.size()> refused{};  // by kRefusals' order
  std::atomic<bool> brokerConnected{false};
  std::atomic<uint64_t> heldMessages{0};
  // steady_clock milliseconds when the oldest held message came; 0 with none held.
  std::atomic<int64_t> oldestHeldSinceMs{0};
  // Seconds from BEGIN to COMMIT of each batch written.
  metrics::Histogram commitSeconds{
      {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5}};

  void Refused(Refusal refusal, uint64_t count = 1);
  uint64_t RefusedTotal() const;
};

int64_t SteadyMs(std::chrono::steady_clock::time_point at);

// The exposition text; `nowMs` is SteadyMs of now.
std::string MetricsText(const ArchiveCounters& counters, int64_t nowMs);

}  // namespace kestrune::archive
