// SPDX-License-Identifier: Apache-2.0
#pragma once
// Which connections the server holds and which of them it may close to admit
// a new one: a full server still serves, so connections that send nothing
// cannot lock everyone else out.
//
// Order of eviction when full: connections waiting for a request (nothing
// sent, half a request, or idle between requests), oldest wait first; then
// the stream furthest behind, if one is far behind (kBehindBytes queued). A
// stream that keeps up and a connection busy answering a request are never
// evicted (a write has a time-out of its own). With nothing to evict, a new
// connection is still taken in, over the bound by at most a small headroom,
// so that it can be told the server is full (Full()).
//
// Threads: any; one mutex, held only to pick and to unlist.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace kestrune::service {

using Clock = std::chrono::steady_clock;

class Evictable {
 public:
  virtual ~Evictable() = default;
  // Closes the connection on its own strand; called with the table's lock held,
  // so it only posts.
  virtual void Evict() = 0;
  // How far behind a stream is (bytes queued, not yet being written); 0 for
  // others.
  virtual std::size_t Backlog() const { return 0; }
  // The periodic check of a stream's progress (SweepStreams); called with the
  // table's lock held, so it only looks and posts.
  virtual void Sweep(Clock::time_point /*now*/, std::chrono::milliseconds /*drainTimeout*/) {}
};

// One place in the count, from admission until the connection ends or is
// evicted (the earlier of the two gives it back).
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {}
  ~ConnectionSlot() { Release(); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  void Release() {
    if (!released_.exchange(true)) count_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_;
  std::atomic<bool> released_{false};
};

class ConnectionTable {
 public:
  static constexpr std::size_t kBehindBytes = 64 * 1024;

  explicit ConnectionTable(std::size_t maxConnections);
  // What is taken in over the bound, to be told so.
  static std::size_t Headroom(std::size_t maxConnections) { return 16 + maxConnections / 64; }

  // A slot for a new connection, evicting one when the table is full; null
  // when the headroom too is taken (the new one is then closed).
  std::shared_ptr<ConnectionSlot> Admit();
  // Over the bound: no new stream begins (it is answered 503).
  bool Full() const { return count_->load() > max_; }
  // Each stream's Sweep.
  void SweepStreams(Clock::time_point now, std::chrono::milliseconds drainTimeout);

  using Key = std::uint64_t;
  // A connection begins to wait for a request / a stream begins.
  Key AddWaiting(std::weak_ptr<Evictable>, std::shared_ptr<ConnectionSlot>);
  Key AddStream(std::weak_ptr<Evictable>, std::shared_ptr<ConnectionSlot>);
  // Unlists it; false when it was evicted meanwhile (it is closing).
  bool RemoveWaiting(Key);
  bool RemoveStream(Key);

  std::size_t Count() const { return count_->load(); }

 private:
  struct Entry {
    std::weak_ptr<Evictable> connection;
    std::shared_ptr<ConnectionSlot> slot;
  };
  bool EvictOne();  // with mutex_ held

  const std::size_t max_;
  const std::shared_ptr<std::atomic<std::size_t>> count_;
  std::mutex mutex_;
  Key nextKey_ = 0;                 // grows: a smaller key waited longer
  std::map<Key, Entry> waiting_;
  std::map<Key, Entry> streams_;
};

}  // namespace kestrune::service
