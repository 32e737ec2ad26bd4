// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/relay/PeerRateLimit.h"

#include <algorithm>

namespace kestrune {

bool PeerRateLimit::Admit(const PeerAddress& peer, std::int64_t nowMs) {
  std::lock_guard lock(mutex_);
  auto found = buckets_.find(peer);
  if (found == buckets_.end()) {
    if (buckets_.size() >= kPeers) {
      buckets_.erase(std::min_element(
          buckets_.begin(), buckets_.end(),
          [](const auto& a, const auto& b) { return a.second.updatedMs < b.second.updatedMs; }));
    }
    found = buckets_.emplace(peer, Bucket{kBurst, nowMs}).first;
  }
  Bucket& bucket = found->second;
  const double earned = static_cast<double>(std::max<std::int64_t>(0, nowMs - bucket.updatedMs)) *
                        kPerSecond / 1000.0;
  bucket.tokens = std::min(kBurst, bucket.tokens + earned);
  bucket.updatedMs = std::max(bucket.updatedMs, nowMs);
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

}  // namespace kestrune
