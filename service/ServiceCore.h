// SPDX-License-Identifier: Apache-2.0
#pragma once
// The service core: takes the library's events on a thread of its own (through
// the modern C API), folds them into calls, stores every call update in the log
// and tells the observers, in order.
//
// Group commit: the events waiting when the core wakes are taken together and
// their call updates stored in one transaction, so boxes ringing at once share
// disk syncs while a lone event is stored at once. Observers hear of a pass's
// events, updates, lines and boxes in the order they happened, and of each
// update (and what follows it) only once it is committed, or kept in memory
// on a full disk.
//
// Threads: AddObserver before Start; Start and Stop from one controlling
// thread; Ready, Boxes, LineStates and Health from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <kestrune/kestrune.h>

#include "calls/CallLog.h"
#include "calls/CallTracker.h"
#include "service/ServiceObserver.h"
#include "text/NameCodePage.h"

namespace kestrune::service {

struct CoreSettings {
  bool virtualBoxes = false;  // every box is a virtual one (demo or scenario)
  calls::TrackerSettings tracker;
  // At most this many call updates per transaction (1, or 0: one transaction
  // each).
  std::size_t commitBatch = 256;
  // The code page the network sends caller names in.
  text::NameCodePage names = text::NameCodePage::Latin1;
};

class ServiceCore {
 public:
  ServiceCore(calls::CallLog& log, CoreSettings settings);
  ~ServiceCore();
  ServiceCore(const ServiceCore&) = delete;
  ServiceCore& operator=(const ServiceCore&) = delete;

  void AddObserver(ServiceObserver& observer);
  // Starts the library and the core's thread.
  void Start();
  // Ends the thread; every open call is stored as interrupted and reported.
  // Observers are not stopped here: the caller stops them in its order.
  void Stop();

  bool Ready() const { return ready_.load(); }
  std::vector<BoxInfo> Boxes() const;
  // {"boxes": [...], "lines": [{"box", "line", "state", "call"}...]}
  nlohmann::json Snapshot() const;
  // The core's part of /healthz.
  nlohmann::json Health() const;

 private:
  struct LineKey {
    std::string box;
    int line = 0;
    auto operator<=>(const LineKey&) const = default;
  };
  struct LineView {
    std::string state;
    nlohmann::json call;
  };

  struct LineChange {
    LineKey key;
    LineView view;
    std::optional<calls::Call> current;
  };
  // One turn of the core's loop: the updates to store together, and what the
  // observers hear once they are stored: an event's JSON, an update (its index
  // in updates), a line's state or a box change.
  struct Pass {
    std::vector<calls::UpdateToStore> updates;
    std::vector<std::variant<nlohmann::json, std::size_t, LineChange, BoxInfo>> steps;
  };

  void Run();
  void HandleEvent(const kst_event& ev, std::int64_t nowMs, Pass& pass);
  void RefreshBoxes(std::int64_t nowMs, Pass& pass);
  void AddUpdates(const std::vector<calls::Call>& updates, Pass& pass);
  void NoteLine(const std::string& box, int line, Pass& pass);
  // Stores the pass's updates, then tells the observers every step in order.
  void Finish(Pass& pass);
  // Stores updates from `from` on, at most commitBatch of them, in one
  // transaction; returns the index after the last one stored.
  std::size_t Commit(const Pass& pass, std::size_t from, std::vector<std::optional<std::int64_t>>& seqs);
  void TellLine(const LineChange& change);
  std::string IdentityOf(int deviceNumber) const;

  calls::CallLog& log_;
  const CoreSettings settings_;
  const std::size_t commitBatch_;  // settings_.commitBatch, at least 1
  calls::CallTracker tracker_;
  std::vector<ServiceObserver*> observers_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ready_{false};
  std::atomic<std::int64_t> startedAt_{0};
  std::atomic<std::uint64_t> events_{0}, storeFailures_{0};

  mutable std::mutex mutex_;  // guards boxes_ and lines_ for readers on other threads
  std::map<int, BoxInfo> boxes_;           // by device number
  std::map<LineKey, LineView> lines_;
};

// UTC milliseconds since the epoch, now.
std::int64_t NowUtcMs();

}  // namespace kestrune::service
