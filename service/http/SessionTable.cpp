// SPDX-License-Identifier: Apache-2.0
#include "service/http/SessionTable.h"

#include <algorithm>

#include "accounts/Secrets.h"

namespace kestrune::service {

// Both bounds are strict: with the default idle time of 30 minutes, a session last used 29:59 ago
// is live and one at 30:00 is not.
bool SessionTable::Live(const Entry& entry, Clock::time_point now) const {
  return now - entry.usedAt < settings_.idle && now - entry.openedAt < settings_.absolute;
}

std::string SessionTable::Open(int64_t accountId, Clock::time_point now) {
  const std::string id = accounts::NewSessionId();
  const std::string key = accounts::TokenHash(id);
  std::lock_guard lock(mutex_);
  // Expired entries are swept only when the table is full; if that frees no place, the session
  // unused for longest makes way, even though it is live.
  if (sessions_.size() >= settings_.maxSessions) {
    std::erase_if(sessions_, [&](const auto& item) { return !Live(item.second, now); });
    if (sessions_.size() >= settings_.maxSessions)
      sessions_.erase(std::min_element(
          sessions_.begin(), sessions_.end(),
          [](const auto& a, const auto& b) { return a.second.usedAt < b.second.usedAt; }));
  }
  // Only the hash is stored; the id itself leaves with the caller.
  sessions_[key] = {accountId, now, now};
  return id;
}

std::optional<int64_t> SessionTable::Find(const std::string& id, Clock::time_point now) {
  const std::string key = accounts::TokenHash(id);
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(key);
  if (found == sessions_.end()) return std::nullopt;
  if (!Live(found->second, now)) {
    sessions_.erase(found);
    return std::nullopt;
  }
  // Use moves the idle bound only; openedAt stays, so the absolute bound cannot be extended.
  found->second.usedAt = now;
  return found->second.accountId;
}

void SessionTable::Close(const std::string& id) {
  const std::string key = accounts::TokenHash(id);
  std::lock_guard lock(mutex_);
  sessions_.erase(key);
}

// Counts expired sessions too, until a Find or a full table removes them.
std::size_t SessionTable::Size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace kestrune::service
