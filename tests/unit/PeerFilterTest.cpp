// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <asio/ip/address.hpp>
#include <string>

#include "Kestrune/relay/PeerFilter.h"

namespace kestrune {
namespace {

PeerAddress Peer(const std::string& text) {
  asio::ip::address address = asio::ip::make_address(text);
  if (address.is_v4()) {
    return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
  }
  return address.to_v6().to_bytes();
}

struct PeerCase {
  const char* peer;
  bool allowed;
};

void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.peer; }

class DefaultPeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(DefaultPeers, AllowOnlyLoopbackPrivateAndLinkLocal) {
  PeerFilter filter;
  EXPECT_EQ(filter.Allows(Peer(GetParam().peer)), GetParam().allowed) << GetParam().peer;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultPeers,
    ::testing::Values(
        PeerCase{"127.0.0.1", true}, PeerCase{"127.255.0.9", true}, PeerCase{"::1", true},
        PeerCase{"10.1.2.3", true}, PeerCase{"172.16.0.1", true}, PeerCase{"172.31.255.255", true},
        PeerCase{"192.168.1.20", true}, PeerCase{"169.254.7.7", true}, PeerCase{"fc00::1", true},
        PeerCase{"fd12:3456::1", true}, PeerCase{"fe80::1", true}, PeerCase{"febf::1", true},
        // An IPv4-mapped IPv6 address is judged as its IPv4 address.
        PeerCase{"::ffff:192.168.0.4", true}, PeerCase{"::ffff:8.8.8.8", false},
        PeerCase{"8.8.8.8", false}, PeerCase{"172.32.0.1", false},
        PeerCase{"172.15.255.255", false}, PeerCase{"192.169.0.1", false},
        PeerCase{"128.0.0.1", false}, PeerCase{"0.0.0.0", false}, PeerCase{"2001:db8::1", false},
        PeerCase{"fec0::1", false}, PeerCase{"::", false}, PeerCase{"::2", false}));

TEST(PeerFilter, HostListReplacesTheDefault) {
  PeerFilter filter;
  ASSERT_TRUE(filter.SetList("192.0.2.7, 2001:db8::/32 198.51.100.0/24"));
  EXPECT_TRUE(filter.Allows(Peer("192.0.2.7")));
  EXPECT_FALSE(filter.Allows(Peer("192.0.2.8")));
  EXPECT_TRUE(filter.Allows(Peer("2001:db8:ffff::1")));
  EXPECT_TRUE(filter.Allows(Peer("198.51.100.255")));
  EXPECT_FALSE(filter.Allows(Peer("127.0.0.1")));
}

TEST(PeerFilter, StarAllowsEveryPeerAndAnEmptyListNone) {
  PeerFilter filter;
  ASSERT_TRUE(filter.SetList(" * "));
  EXPECT_TRUE(filter.Allows(Peer("8.8.8.8")));
  EXPECT_TRUE(filter.Allows(Peer("2001:db8::1")));
  ASSERT_TRUE(filter.SetList(""));
  EXPECT_FALSE(filter.Allows(Peer("127.0.0.1")));
}

TEST(PeerFilter, ZeroPrefixCoversItsWholeFamily) {
  PeerFilter filter;
  ASSERT_TRUE(filter.SetList("0.0.0.0/0"));
  EXPECT_TRUE(filter.Allows(Peer("203.0.113.9")));
  EXPECT_FALSE(filter.Allows(Peer("2001:db8::1")));
}

class BadPeerList : public ::testing::TestWithParam<const char*> {};

TEST_P(BadPeerList, IsRefusedAndTheOldListStays) {
  PeerFilter filter;
  ASSERT_TRUE(filter.SetList("192.0.2.7"));
  EXPECT_FALSE(filter.SetList(GetParam())) << GetParam();
  EXPECT_TRUE(filter.Allows(Peer("192.0.2.7")));
  EXPECT_FALSE(filter.Allows(Peer("127.0.0.1")));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadPeerList,
                         ::testing::Values("localhost", "10.0.0.0/33", "::/129", "10.0.0.0/",
                                           "10.0.0.0/8x", "10.0.0.0/-1", "1.2.3", "*/8",
                                           "10.0.0.1;10.0.0.2", "127.0.0.1, bogus"));

}  // namespace
}  // namespace kestrune
