// SPDX-License-Identifier: Apache-2.0
// A relay flood while a virtual box keeps sending: connections by the hundred
// with junk of every length, others held open past the connection cap. No
// event of the box may be lost, and the listener must serve an allowed peer
// afterwards. Virtual boxes need a process of their own (see the other tests
// of this suite).
#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DllKestrune/ClassicExports.h"

namespace {

using asio::ip::tcp;

constexpr int kRings = 30;
constexpr int kFloodConnections = 400;
// More than the listener serves at once.
constexpr int kHeldOpen = 80;

std::atomic<int> shownTexts{0};

// Connects and writes; the listener may close the connection at any point,
// so write errors are expected and ignored.
void ConnectAndWrite(asio::io_context& context, std::uint16_t port, const std::string& bytes) {
  tcp::socket socket(context);
  asio::error_code error;
  socket.connect({asio::ip::address_v4::loopback(), port}, error);
  if (!error && !bytes.empty()) asio::write(socket, asio::buffer(bytes), error);
}

TEST(RelayFlood, LosesNoLocalEventAndStillServesAllowedPeers) {
  kst_set_message_handler([](const char*, void*) { ++shownTexts; }, nullptr);
  ASSERT_EQ(kst_sim_enable(), KST_OK);
  const int box = kst_sim_plug("usb-flood");
  kst_event ev;
  ASSERT_EQ(kst_wait_event(&ev, 20000), KST_OK);
  ASSERT_EQ(ev.code, KST_EV_DEVICE_CONNECT);

  std::uint16_t port;
  {
    asio::io_context context;
    tcp::acceptor probe(context, {asio::ip::address_v4::loopback(), 0});
    port = probe.local_endpoint().port();
  }
  ASSERT_EQ(SetCommunicationPort(port), port);
  SetIpServer(0);

  std::thread flood([port] {
    asio::io_context context;
    std::vector<std::unique_ptr<tcp::socket>> held;
    for (int i = 0; i < kHeldOpen; ++i) {
      auto socket = std::make_unique<tcp::socket>(context);
      asio::error_code error;
      socket->connect({asio::ip::address_v4::loopback(), port}, error);
      held.push_back(std::move(socket));
    }
    // Junk without digits, so that no text carries a tag and none is queued:
    // lengths from nothing to well past any line.
    for (int i = 0; i < kFloodConnections; ++i) {
      const std::size_t length = (static_cast<std::size_t>(i) * 37) % 5000;
      ConnectAndWrite(context, port, std::string(length, static_cast<char>('a' + i % 26)));
    }
  });

  for (int i = 0; i < kRings; ++i) {
    const unsigned char ring[] = {104, 4, static_cast<unsigned char>(1 + i % 4), 1};
    ASSERT_EQ(kst_sim_queue_message(box, ring, sizeof ring), KST_OK);
  }
  for (int i = 0; i < kRings; ++i) {
    ASSERT_EQ(kst_wait_event(&ev, 20000), KST_OK) << "ring " << i;
    EXPECT_EQ(ev.code, KST_EV_RING);
    EXPECT_EQ(ev.device, 1);
    EXPECT_EQ(ev.line, 1 + i % 4) << "ring " << i;
  }
  flood.join();
  EXPECT_GT(shownTexts.load(), 0) << "junk is answered with \"Error Code: 1\"";

  // Hook off on line 3 of device 7, from a peer that is allowed.
  asio::io_context context;
  ConnectAndWrite(context, port, std::string("\x04\x07\x03", 3) + "1234567\r\n");
  ASSERT_EQ(kst_wait_event(&ev, 20000), KST_OK);
  EXPECT_EQ(ev.code, KST_EV_HOOK_OFF);
  EXPECT_EQ(ev.device, 7);
  EXPECT_EQ(ev.line, 3);
}

// Lines from an allowed peer, well-formed and by the ten thousand, while the
// host takes nothing: a ring of the box that follows still finds room.
TEST(RelayFlood, WellFormedLinesLeaveRoomForTheBoxesOwnEvents) {
  ASSERT_EQ(kst_sim_enable(), KST_OK);
  const int box = kst_sim_plug("usb-flood-lines");
  kst_event ev;
  do {
    ASSERT_EQ(kst_wait_event(&ev, 20000), KST_OK);
  } while (ev.code != KST_EV_DEVICE_CONNECT);
  const int device = ev.device;

  std::uint16_t port;
  asio::io_context context;
  {
    tcp::acceptor probe(context, {asio::ip::address_v4::loopback(), 0});
    port = probe.local_endpoint().port();
  }
  ASSERT_EQ(SetCommunicationPort(port), port);
  SetIpServer(0);

  std::string lines;
  for (int i = 0; i < 10000; ++i) lines += std::string("\x06\x05\x01\x01") + "1234567\r\n";
  tcp::socket peer(context);
  peer.connect({asio::ip::address_v4::loopback(), port});
  asio::write(peer, asio::buffer(lines));
  peer.shutdown(tcp::socket::shutdown_send);
  // The listener closes the connection once it has handled every line.
  char byte;
  asio::error_code error;
  peer.read_some(asio::buffer(&byte, 1), error);
  ASSERT_EQ(error, asio::error::eof);

  const unsigned char ring[] = {104, 4, 2, 1};
  ASSERT_EQ(kst_sim_queue_message(box, ring, sizeof ring), KST_OK);
  int relayed = 0;
  for (;;) {
    ASSERT_EQ(kst_wait_event(&ev, 20000), KST_OK) << "the box's ring was lost";
    if (ev.origin == KST_ORIGIN_RELAY) {
      ++relayed;
      continue;
    }
    EXPECT_EQ(ev.origin, KST_ORIGIN_VIRTUAL_BOX);
    EXPECT_EQ(ev.code, KST_EV_RING);
    EXPECT_EQ(ev.device, device);
    break;
  }
  EXPECT_GT(relayed, 0);
  EXPECT_LT(relayed, 1000) << "one peer is held to its rate";
}

}  // namespace
