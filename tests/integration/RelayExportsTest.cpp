// SPDX-License-Identifier: Apache-2.0
// The relay through the built library's exports, as a host drives it.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "DllKestrune/ClassicExports.h"
#include "tests/support/Eventually.h"

namespace {

using kestrune::testing::Eventually;

using asio::ip::tcp;

// An evRing record from another library, with its tag and line end.
const std::string kRingLine = std::string("\x06\x01\x02\x01") + "1234567\r\n";

// A port nothing listens on: one the system handed out and took back.
std::uint16_t UnusedPort() {
  asio::io_context context;
  tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

class RelayExports : public ::testing::Test {
 protected:
  // The library is one per process: every test leaves the peers as at load.
  void TearDown() override {
    ASSERT_EQ(kst_relay_allow("127.0.0.0/8 ::1 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16 "
                              "169.254.0.0/16 fc00::/7 fe80::/10"),
              KST_OK);
  }

  // Listens at a port of its own through the exports.
  std::uint16_t Listen() {
    const std::uint16_t port = UnusedPort();
    // Only the low 16 bits are the port.
    EXPECT_EQ(SetCommunicationPort(0xABCD0000u | port), port);
    SetIpServer(0);
    return port;
  }
};

TEST_F(RelayExports, PeersLineReachesGetNewAnswer) {
  const std::uint16_t port = Listen();
  asio::io_context context;
  tcp::socket peer(context);
  peer.connect({asio::ip::address_v4::loopback(), port});
  asio::write(peer, asio::buffer(kRingLine));
  EXPECT_TRUE(Eventually([] { return GetNewAnswer(0) == 6; }));
}

TEST_F(RelayExports, ListeningTellsThePortOrWhyNot) {
  const std::uint16_t port = Listen();
  char reason[128] = "";
  EXPECT_EQ(kst_relay_listening(reason, sizeof reason), port);
  EXPECT_EQ(kst_relay_listener_off(), KST_ESTATE) << "only before the start";

  // A relayed event says where it comes from.
  asio::io_context context;
  tcp::socket peer(context);
  peer.connect({asio::ip::address_v4::loopback(), port});
  asio::write(peer, asio::buffer(kRingLine));
  kst_event ev;
  ASSERT_EQ(kst_wait_event(&ev, 20000), KST_OK);
  EXPECT_EQ(ev.code, KST_EV_RING);
  EXPECT_EQ(ev.origin, KST_ORIGIN_RELAY);

  // A port someone else holds.
  tcp::acceptor holder(context, {asio::ip::address_v4::any(), 0});
  SetCommunicationPort(holder.local_endpoint().port());
  SetIpServer(0);
  EXPECT_EQ(kst_relay_listening(reason, sizeof reason), 0);
  EXPECT_STRNE(reason, "");
  EXPECT_EQ(kst_relay_listening(nullptr, 0), 0);
  Listen();
}

TEST_F(RelayExports, SendLastCommandToNetworkWritesOneLineAndReturns0) {
  asio::io_context context;
  tcp::acceptor receiver(context, {asio::ip::address_v4::loopback(), 0});
  SetCommunicationPort(receiver.local_endpoint().port());
  EXPECT_EQ(SendLastCommandToNetwork("127.0.0.1"), 0);

  // The send has connected, written and closed by now.
  receiver.non_blocking(true);
  tcp::socket line(context);
  asio::error_code error;
  receiver.accept(line, error);
  ASSERT_FALSE(error) << error.message();
  std::string received;
  asio::read(line, asio::dynamic_buffer(received), error);
  EXPECT_EQ(error, asio::error::eof);
  // Whatever CurrentEvent held, then 7 tag digits and CR LF.
  ASSERT_GE(received.size(), 9u);
  EXPECT_EQ(received.substr(received.size() - 2), "\r\n");
  EXPECT_EQ(received.substr(received.size() - 9, 7).find_first_not_of("0123456789"),
            std::string::npos);
  EXPECT_NE(received[received.size() - 9], '0');
}

TEST_F(RelayExports, AllowListRefusesBadTextAndKeepsTheOldList) {
  EXPECT_EQ(kst_relay_allow(nullptr), KST_EINVAL);
  EXPECT_EQ(kst_relay_allow("127.0.0.1, localhost"), KST_EINVAL);
  EXPECT_EQ(kst_relay_allow("10.0.0.0/8"), KST_OK);
  EXPECT_EQ(kst_relay_allow("10.0.0.0/40"), KST_EINVAL);

  // Loopback is refused now: the listener closes the connection unread.
  const std::uint16_t port = Listen();
  asio::io_context context;
  tcp::socket peer(context);
  peer.connect({asio::ip::address_v4::loopback(), port});
  asio::write(peer, asio::buffer(kRingLine));
  char byte;
  asio::error_code closed;
  peer.read_some(asio::buffer(&byte, 1), closed);
  EXPECT_TRUE(closed == asio::error::eof || closed == asio::error::connection_reset)
      << closed.message();
  EXPECT_EQ(GetNewAnswer(0), 0);
}

}  // namespace
