// SPDX-License-Identifier: Apache-2.0
#pragma once
// Keeps the call log while the service runs: prunes what the retention
// settings let go and makes a backup a day into a folder, keeping the newest
// few. Checks at start and then every hour, on a thread of its own; a prune
// holds the writer back for one small batch at a time.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "calls/CallLog.h"
#include "logging/Log.h"

namespace kestrune::service {

struct KeeperSettings {
  calls::RetentionPolicy retention;
  std::optional<std::string> backupDir;  // unset: no backups
  int backupKeep = 7;
};

class LogKeeper {
 public:
  // One line for the terminal or journal about what was done (info) or
  // failed (warning); called on the keeper's thread.
  using Say = std::function<void(logging::Level, const std::string&)>;
  LogKeeper(calls::CallLog& log, KeeperSettings settings, Say say);
  ~LogKeeper();
  LogKeeper(const LogKeeper&) = delete;
  LogKeeper& operator=(const LogKeeper&) = delete;

  void Start();
  void Stop();
  // One round: prune, then a backup when the newest in the folder is a day old
  // (or there is none); then the backups beyond the newest backupKeep go.
  void KeepOnce(std::int64_t nowMs);

 private:
  calls::CallLog& log_;
  const KeeperSettings settings_;
  Say say_;
  std::set<std::string> futureSeen_;  // backups dated after now, named once each
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestrune::service
