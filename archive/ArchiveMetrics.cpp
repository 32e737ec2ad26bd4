// SPDX-License-Identifier: Apache-2.0
#include "archive/ArchiveMetrics.h"

#include <algorithm>

#include "metrics/Exposition.h"

namespace kestrune::archive {

void ArchiveCounters::Refused(Refusal refusal, uint64_t count) {
  const auto at = std::find(kRefusals.begin(), kRefusals.end(), refusal);
  refused[static_cast<size_t>(at - kRefusals.begin())] += count;
}

uint64_t ArchiveCounters::RefusedTotal() const {
  uint64_t total = 0;
  for (const auto& count : refused) total += count;
  return total;
}

int64_t SteadyMs(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

std::string MetricsText(const ArchiveCounters& c, int64_t nowMs) {
  using metrics::Type;
  metrics::Exposition out;
  auto one = [&](const char* name, const char* help, Type type, double value) {
    out.Family(name, help, type);
    out.Sample(value);
  };
  one("kestrune_archive_updates_written_total", "Call updates committed to PostgreSQL.",
      Type::Counter, static_cast<double>(c.updatesWritten.load()));
  one("kestrune_archive_batches_total", "Transactions committed, each a batch of call updates.",
      Type::Counter, static_cast<double>(c.batches.load()));
  out.Family("kestrune_archive_batch_commit_seconds", "Time to write and commit one batch.",
             Type::Histogram);
  out.Sample(c.commitSeconds.Read());
  one("kestrune_archive_postgres_errors_total",
      "Failed PostgreSQL connections and writes; each batch is tried again, unacknowledged.",
      Type::Counter, static_cast<double>(c.pgErrors.load()));
  out.Family("kestrune_archive_refused_total", "Messages on a calls topic not archived, by reason.",
             Type::Counter);
  for (size_t i = 0; i < kRefusals.size(); ++i)
    out.Sample(static_cast<double>(c.refused[i].load()), {{"reason", RefusalName(kRefusals[i])}});
  one("kestrune_archive_broker_connected", "1 while connected and subscribed to the broker.",
      Type::Gauge, c.brokerConnected ? 1 : 0);
  one("kestrune_archive_broker_connects_total", "Connections made to the broker.", Type::Counter,
      static_cast<double>(c.brokerConnects.load()));
  one("kestrune_archive_unacknowledged_messages",
      "Messages received from the broker and not yet acknowledged: they wait for their commit.",
      Type::Gauge, static_cast<double>(c.heldMessages.load()));
  const int64_t since = c.oldestHeldSinceMs.load();
  one("kestrune_archive_oldest_unacknowledged_seconds",
      "How long the oldest unacknowledged message has waited for its commit; 0 with none.",
      Type::Gauge, since > 0 ? static_cast<double>(std::max<int64_t>(nowMs - since, 0)) / 1000 : 0);
  return out.Text();
}

}  // namespace kestrune::archive
