// SPDX-License-Identifier: Apache-2.0
#pragma once
// The archive's loop: takes the call updates of every site from the broker's shared
// subscription, writes them to PostgreSQL in batches, and acknowledges each message
// only after the batch holding it is committed. Whatever is not yet acknowledged when
// the process dies, the broker sends again (to this client id's session, or to
// another member of the group), and the store's idempotence absorbs the repeat.
//
// Messages that are not call updates are acknowledged without being written: they
// would only come back. PostgreSQL down or read-only: nothing is acknowledged, the
// broker's in-flight window fills and it keeps the rest queued until writes succeed.

#include <atomic>
#include <functional>
#include <string>

#include "archive/ArchiveMetrics.h"
#include "archive/ArchiveSettings.h"

namespace kestrune::archive {

class Archiver {
 public:
  using Log = std::function<void(const std::string&)>;
  Archiver(ArchiveSettings settings, Log log);
  // Until `stop` is set (checked at least every half second).
  void Run(const std::atomic<bool>& stop);
  const ArchiveSettings& Settings() const { return settings_; }
  // Any thread may read them while Run runs.
  const ArchiveCounters& Counters() const { return counters_; }

 private:
  const ArchiveSettings settings_;
  const Log log_;
  ArchiveCounters counters_;
};

}  // namespace kestrune::archive
