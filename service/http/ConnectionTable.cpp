// SPDX-License-Identifier: Apache-2.0
#include "service/http/ConnectionTable.h"

namespace kestrune::service {

ConnectionTable::ConnectionTable(std::size_t maxConnections)
    : max_(maxConnections), count_(std::make_shared<std::atomic<std::size_t>>(0)) {}

std::shared_ptr<ConnectionSlot> ConnectionTable::Admit() {
  std::lock_guard lock(mutex_);
  if (count_->load() >= max_ && !EvictOne() && count_->load() >= max_ + Headroom(max_)) return nullptr;
  count_->fetch_add(1);
  return std::make_shared<ConnectionSlot>(count_);
}

bool ConnectionTable::EvictOne() {
  std::map<Key, Entry>* from = &waiting_;
  auto victim = waiting_.begin();
  if (victim == waiting_.end()) {
    // The stream furthest behind, if one is far behind; of equals, the oldest.
    from = &streams_;
    victim = streams_.end();
    std::size_t furthest = kBehindBytes - 1;
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
      const auto stream = it->second.connection.lock();
      const std::size_t backlog = stream ? stream->Backlog() : 0;
      if (backlog > furthest) {
        victim = it;
        furthest = backlog;
      }
    }
    if (victim == streams_.end()) return false;
  }
  Entry entry = std::move(victim->second);
  from->erase(victim);
  entry.slot->Release();
  if (auto connection = entry.connection.lock()) connection->Evict();
  return true;
}

ConnectionTable::Key ConnectionTable::AddWaiting(std::weak_ptr<Evictable> connection,
                                                 std::shared_ptr<ConnectionSlot> slot) {
  std::lock_guard lock(mutex_);
  const Key key = nextKey_++;
  waiting_.emplace(key, Entry{std::move(connection), std::move(slot)});
  return key;
}

ConnectionTable::Key ConnectionTable::AddStream(std::weak_ptr<Evictable> connection,
                                                std::shared_ptr<ConnectionSlot> slot) {
  std::lock_guard lock(mutex_);
  const Key key = nextKey_++;
  streams_.emplace(key, Entry{std::move(connection), std::move(slot)});
  return key;
}

bool ConnectionTable::RemoveWaiting(Key key) {
  std::lock_guard lock(mutex_);
  return waiting_.erase(key) == 1;
}

void ConnectionTable::SweepStreams(Clock::time_point now, std::chrono::milliseconds drainTimeout) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : streams_)
    if (const auto stream = entry.connection.lock()) stream->Sweep(now, drainTimeout);
}

bool ConnectionTable::RemoveStream(Key key) {
  std::lock_guard lock(mutex_);
  return streams_.erase(key) == 1;
}

}  // namespace kestrune::service
