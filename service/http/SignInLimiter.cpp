// SPDX-License-Identifier: Apache-2.0
#include "service/http/SignInLimiter.h"

#include <algorithm>

#include "accounts/Secrets.h"

namespace kestrune::service {
namespace {

// A name is kept by its hash: a hostile name of any length costs the table
// the same few bytes.
std::string NameKey(const std::string& name) { return "n " + accounts::TokenHash(name); }
// The prefixes keep the two kinds of key apart in the one map.
std::string AddressKey(const std::string& address) { return "a " + address; }

}  // namespace

// The caller holds mutex_. A key that is unknown, or quiet for lockFor, has no wait.
std::chrono::seconds SignInLimiter::WaitFor(const std::string& key, Clock::time_point now) {
  const auto found = keys_.find(key);
  if (found == keys_.end()) return std::chrono::seconds(0);
  // A lock ends here too: its nextAllowed is last + lockFor, so the key is erased at the moment
  // the lock runs out and the next failure counts from one again.
  if (now - found->second.last >= settings_.lockFor) {
    keys_.erase(found);
    return std::chrono::seconds(0);
  }
  if (found->second.nextAllowed <= now) return std::chrono::seconds(0);
  // Rounded up: a client that waits what it is told is heard.
  return std::chrono::ceil<std::chrono::seconds>(found->second.nextAllowed - now);
}

std::chrono::seconds SignInLimiter::Wait(const std::string& address, const std::string& name,
                                         Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // The longer wait wins, so a locked name stays locked from a fresh address, and the reverse.
  return std::max(WaitFor(AddressKey(address), now), WaitFor(NameKey(name), now));
}

void SignInLimiter::Count(const std::string& key, Clock::time_point now) {
  // Only a new key can force a removal; one already in the table is counted even when it is full.
  // Quiet keys go first, then the one whose last failure is oldest.
  if (!keys_.contains(key) && keys_.size() >= settings_.maxKeys) {
    std::erase_if(keys_,
                  [&](const auto& item) { return now - item.second.last >= settings_.lockFor; });
    if (keys_.size() >= settings_.maxKeys)
      keys_.erase(std::min_element(keys_.begin(), keys_.end(), [](const auto& a, const auto& b) {
        return a.second.last < b.second.last;
      }));
  }
  // A new key starts with a count of zero and a nextAllowed at the clock's epoch, which is no
  // wait.
  Failures& failures = keys_[key];
  failures.count += 1;
  failures.last = now;
  if (failures.count >= settings_.lockAfter) {
    failures.nextAllowed = now + settings_.lockFor;
  } else if (failures.count >= settings_.freeFailures) {
    // With the defaults, failures 1 to 4 cost nothing, the 5th gives 1 << 0 = 1 second, the 6th 2,
    // the 10th 32, the 11th 64 cut to 60, and the 20th takes the lock branch above. The cap of 20
    // keeps the shift in range whatever the settings.
    const int doublings = std::min(failures.count - settings_.freeFailures, 20);
    failures.nextAllowed =
        now + std::min(std::chrono::seconds(int64_t(1) << doublings), settings_.maxDelay);
  }
}

void SignInLimiter::Failed(const std::string& address, const std::string& name,
                           Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Count(AddressKey(address), now);
  Count(NameKey(name), now);
}

void SignInLimiter::Succeeded(const std::string& address, const std::string& name) {
  std::lock_guard lock(mutex_);
  keys_.erase(AddressKey(address));
  keys_.erase(NameKey(name));
}

}  // namespace kestrune::service
