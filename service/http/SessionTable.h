// SPDX-License-Identifier: Apache-2.0
#pragma once
// The page's sign-ins, kept in memory: a restart signs everyone out. A
// session is known by the hash of its id (256 random bits, fresh at every
// sign-in), so that a lookup's time tells nothing of the ids held. It ends
// when it has not been used for the idle time, at the absolute time after its
// sign-in whatever its use, at sign-out, or when the table is full and it is
// the oldest.
//
// Thread-safe.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kestrune::service {

class SessionTable {
 public:
  using Clock = std::chrono::steady_clock;
  struct Settings {
    std::chrono::seconds idle{std::chrono::minutes(30)};
    std::chrono::seconds absolute{std::chrono::hours(12)};
    std::size_t maxSessions = 10000;
  };

  explicit SessionTable(Settings settings) : settings_(settings) {}

  // A new session of that account; its id, for the cookie.
  std::string Open(int64_t accountId, Clock::time_point now);
  // The account of a live session, which counts as used now.
  std::optional<int64_t> Find(const std::string& id, Clock::time_point now);
  void Close(const std::string& id);
  std::size_t Size() const;
  const Settings& Limits() const { return settings_; }

 private:
  struct Entry {
    int64_t accountId;
    Clock::time_point openedAt, usedAt;
  };
  bool Live(const Entry&, Clock::time_point now) const;

  const Settings settings_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> sessions_;  // by the id's hash
};

}  // namespace kestrune::service
