// SPDX-License-Identifier: Apache-2.0
// The Host rule the service and the archive's metrics server share.
#include "service/http/HostRule.h"

#include <gtest/gtest.h>

namespace kestrune::service {
namespace {

TEST(HostRule, OneHostNamingTheServerOnLoopback) {
  HostRule rule;
  rule.Allow(boost::asio::ip::make_address("127.0.0.1"), "127.0.0.1", 8047);
  const struct {
    std::size_t headers;
    unsigned version;
    std::string_view host;
    bool served;
  } cases[] = {
      {1, 11, "127.0.0.1:8047", true},   {1, 11, "LOCALHOST:8047", true}, {1, 11, "[::1]:8047", true},
      {1, 11, "localhost:8048", false},  {1, 11, "evil.example", false},  {1, 11, "127.0.0.1", false},
      {0, 11, "", false},                {2, 11, "127.0.0.1:8047", false}, {0, 10, "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!rule.Refusal(c.headers, c.version, c.host), c.served) << c.headers << " " << c.host;
  // An IPv6 address is written in brackets in a Host header.
  HostRule v6;
  v6.Allow(boost::asio::ip::make_address("::1"), "::1", 9469);
  EXPECT_FALSE(v6.Refusal(1, 11, "[::1]:9469"));
}

TEST(HostRule, ATokenGuardedServerTakesAnyNameButStillOneHost) {
  const HostRule any;
  EXPECT_FALSE(any.Refusal(1, 11, "kestrune.lan:8047"));
  EXPECT_FALSE(any.Refusal(0, 10, ""));  // HTTP/1.0 may send none
  EXPECT_EQ(any.Refusal(0, 11, "").value_or(""), "a request has exactly one Host header");
  EXPECT_TRUE(any.Refusal(2, 11, "a"));
}

}  // namespace
}  // namespace kestrune::service
