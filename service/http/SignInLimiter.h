// SPDX-License-Identifier: Apache-2.0
#pragma once
// Failed sign-ins, counted per address and per account name (a name with no
// account counts like any other, so the answers tell no names apart). The
// first few failures cost nothing; each one after them doubles the wait
// before the next attempt is heard, up to a bound; past a number of failures
// the address or the name is locked for a while. A key is forgotten once it
// has been quiet for the lock time; a success forgets the name's failures and
// the address's.
//
// Memory is bounded: a full table drops its quietest key.
//
// Thread-safe.

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kestrune::service {

class SignInLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  struct Settings {
    int freeFailures = 5;
    std::chrono::seconds maxDelay{60};
    int lockAfter = 20;
    std::chrono::seconds lockFor{std::chrono::minutes(15)};
    std::size_t maxKeys = 100000;
  };

  explicit SignInLimiter(Settings settings) : settings_(settings) {}

  // How long an attempt from that address for that name must still wait:
  // zero when it may be tried now.
  std::chrono::seconds Wait(const std::string& address, const std::string& name,
                            Clock::time_point now);
  void Failed(const std::string& address, const std::string& name, Clock::time_point now);
  void Succeeded(const std::string& address, const std::string& name);

 private:
  struct Failures {
    int count = 0;
    Clock::time_point last, nextAllowed;
  };
  std::chrono::seconds WaitFor(const std::string& key, Clock::time_point now);
  void Count(const std::string& key, Clock::time_point now);

  const Settings settings_;
  std::mutex mutex_;
  std::unordered_map<std::string, Failures> keys_;  // "a " address, "n " name hash
};

}  // namespace kestrune::service
