// SPDX-License-Identifier: Apache-2.0
#pragma once
// How fast one peer may add relayed records: a token bucket per peer address.
// A peer starts with kBurst lines and earns kPerSecond more each second, up to
// kBurst; a line that finds no token is dropped. A relay sender forwards the
// events its host takes one by one, far below this rate, even for a PC with
// many boxes ringing at once.
//
// At most kPeers addresses are remembered; a new one then takes the place of
// the peer heard from longest ago (which starts afresh when it comes back).
//
// Threads: any; Admit is serialised.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "Kestrune/relay/PeerFilter.h"

namespace kestrune {

class PeerRateLimit {
 public:
  static constexpr double kBurst = 100;
  static constexpr double kPerSecond = 20;
  static constexpr std::size_t kPeers = 1024;

  // Whether peer may add a line at nowMs (a monotonic millisecond count); a
  // line admitted takes its token.
  bool Admit(const PeerAddress& peer, std::int64_t nowMs);

 private:
  struct Bucket {
    double tokens = kBurst;
    std::int64_t updatedMs = 0;
  };

  std::mutex mutex_;
  std::map<PeerAddress, Bucket> buckets_;
};

}  // namespace kestrune
