// SPDX-License-Identifier: Apache-2.0
#pragma once
// The TLS handshakes under way, and their bound. A handshake holds OpenSSL's
// state and the stream's record buffers (some 100 KB) from the client's first
// bytes until it ends, and needs no token: without a bound, clients that send
// a ClientHello and nothing more would hold that much each. When a new
// handshake would pass the bound, the oldest one under way is closed for it
// (an honest handshake takes milliseconds; a stalled one is the oldest).
//
// Threads: any; one mutex, held only to list, pick and unlist.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "service/http/ConnectionTable.h"

namespace kestrune::service {

class HandshakeLimit {
 public:
  explicit HandshakeLimit(std::size_t maxHandshakes);

  using Key = std::uint64_t;
  // A handshake begins; the oldest one is evicted when there are already as
  // many as the bound.
  Key Begin(std::weak_ptr<Evictable> connection);
  // It ended (done, failed or evicted).
  void End(Key key);

 private:
  const std::size_t max_;
  std::mutex mutex_;
  Key nextKey_ = 0;  // grows: a smaller key began earlier
  std::map<Key, std::weak_ptr<Evictable>> underWay_;
};

}  // namespace kestrune::service
