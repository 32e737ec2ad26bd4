// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "Kestrune/relay/PeerRateLimit.h"

namespace kestrune {
namespace {

PeerAddress Peer(std::uint8_t last) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, last};
}

int AdmittedOf(PeerRateLimit& limit, const PeerAddress& peer, int lines, std::int64_t atMs) {
  int admitted = 0;
  for (int i = 0; i < lines; ++i) admitted += limit.Admit(peer, atMs);
  return admitted;
}

TEST(PeerRateLimit, APeerGetsItsBurstThenItsRate) {
  PeerRateLimit limit;
  EXPECT_EQ(AdmittedOf(limit, Peer(1), 1000, 0), PeerRateLimit::kBurst);
  // One second earns kPerSecond lines, and no more however many are tried.
  EXPECT_EQ(AdmittedOf(limit, Peer(1), 1000, 1000), PeerRateLimit::kPerSecond);
  // A long silence earns the burst back, never more.
  EXPECT_EQ(AdmittedOf(limit, Peer(1), 1000, 3'600'000), PeerRateLimit::kBurst);
}

TEST(PeerRateLimit, PeersAreHeldApart) {
  PeerRateLimit limit;
  AdmittedOf(limit, Peer(1), 1000, 0);
  EXPECT_FALSE(limit.Admit(Peer(1), 0));
  EXPECT_TRUE(limit.Admit(Peer(2), 0));
}

TEST(PeerRateLimit, ManyAddressesKeepItsMemoryBounded) {
  PeerRateLimit limit;
  AdmittedOf(limit, Peer(1), 1000, 0);
  // Addresses beyond what it remembers push out the one heard from longest ago.
  for (std::size_t i = 0; i < PeerRateLimit::kPeers; ++i) {
    PeerAddress other = Peer(2);
    other[12] = static_cast<std::uint8_t>(i >> 8);
    other[13] = static_cast<std::uint8_t>(i);
    EXPECT_TRUE(limit.Admit(other, 1 + static_cast<std::int64_t>(i)));
  }
  // Forgotten, so it starts afresh: no time has passed for it to earn a line.
  EXPECT_TRUE(limit.Admit(Peer(1), 0));
}

}  // namespace
}  // namespace kestrune
