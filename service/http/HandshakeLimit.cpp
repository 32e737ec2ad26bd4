// SPDX-License-Identifier: Apache-2.0
#include "service/http/HandshakeLimit.h"

namespace kestrune::service {

// Bounds the handshakes under way by evicting from the front of a map ordered by age; callers pair
// each Begin with an End.
HandshakeLimit::HandshakeLimit(std::size_t maxHandshakes) : max_(maxHandshakes) {}

HandshakeLimit::Key HandshakeLimit::Begin(std::weak_ptr<Evictable> connection) {
  std::lock_guard lock(mutex_);
  // The emptiness test keeps begin() valid for a bound of 0, where one handshake is still listed.
  while (!underWay_.empty() && underWay_.size() >= max_) {
    auto oldest = underWay_.begin();
    if (auto evicted = oldest->second.lock()) evicted->Evict();
    underWay_.erase(oldest);
  }
  const Key key = nextKey_++;
  underWay_.emplace(key, std::move(connection));
  return key;
}

void HandshakeLimit::End(Key key) {
  std::lock_guard lock(mutex_);
  // Erasing a key that Begin already evicted does nothing.
  underWay_.erase(key);
}

}  // namespace kestrune::service
