// The relay over real loopback sockets: libraries relaying to each other, and
// raw peers that write what a sender would not.
#include <gtest/gtest.h>

#include <array>
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DllKestrune/Library.h"
#include "tests/support/Escaped.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/Eventually.h"

namespace kestrune {
namespace {

using asio::ip::tcp;
using testing::CapturingNotifier;
using testing::Eventually;

// Deadlines only keep a broken build from hanging; nothing is timed.
constexpr std::chrono::seconds kDeadline{30};

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

bool HasIpv6Loopback() {
  asio::io_context context;
  tcp::acceptor probe(context);
  asio::error_code error;
  probe.open(tcp::v6(), error);
  if (!error) probe.bind({asio::ip::address_v6::loopback(), 0}, error);
  return !error;
}

// A port nothing listens on: one the system handed out and took back.
std::uint16_t UnusedPort() {
  asio::io_context context;
  tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// A library whose relay listens on a port of the system's choosing.
class Host {
 public:
  explicit Host(const std::string& name) {
    auto test = testing::MakeTestPlatform(testing::UniqueGuardName(name));
    notifier_ = test.notifier;
    library_ = std::make_unique<Library>(std::move(test.platform));
    Link().relayPort = 0;
    library_->EnsureStarted();
  }

  Library& Lib() { return *library_; }
  Relay& Link() { return library_->RelayLink(); }
  EventStore& Events() { return library_->Events(); }
  std::uint16_t Port() { return Link().ListeningPort(); }
  void Unload() { library_.reset(); }

  void TakeAsCurrentEvent(Bytes record) {
    Events().AppendEvent(std::move(record));
    Events().NextEventCode();
  }
  std::uint8_t SendTo(Host& receiver, const std::string& host = "127.0.0.1") {
    Link().relayPort = receiver.Port();
    return Link().SendCurrentEvent(host);
  }
  bool WaitForMessage(const std::string& text) {
    return Eventually([&] {
      for (const auto& shown : notifier_->Shown()) {
        if (shown == text) return true;
      }
      return false;
    });
  }
  std::vector<std::string> Shown() { return notifier_->Shown(); }

 private:
  CapturingNotifier* notifier_;
  std::unique_ptr<Library> library_;
};

// A raw peer of a listener.
class Peer {
 public:
  Peer(std::uint16_t port, const std::string& address = "127.0.0.1") : socket_(context_) {
    socket_.connect({asio::ip::make_address(address), port});
  }
  void Write(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // Whether the listener has closed the connection by now.
  bool ClosedNow() {
    socket_.non_blocking(true);
    char byte;
    asio::error_code error;
    socket_.read_some(asio::buffer(&byte, 1), error);
    socket_.non_blocking(false);
    return error && error != asio::error::would_block;
  }

  // Waits until the listener closes the connection; false if it does not
  // (anything it sent is ignored).
  bool ClosedByListener() {
    asio::steady_timer timer(context_, kDeadline);
    bool closed = false;
    std::array<char, 64> buffer;
    std::function<void()> read = [&] {
      socket_.async_read_some(asio::buffer(buffer), [&](asio::error_code error, std::size_t) {
        if (!error) return read();
        closed = error != asio::error::operation_aborted;
        timer.cancel();
      });
    };
    read();
    timer.async_wait([&](asio::error_code error) {
      if (!error) socket_.cancel();
    });
    context_.restart();
    context_.run();
    return closed;
  }

 private:
  asio::io_context context_;
  tcp::socket socket_;
};

std::string TagDigits(Relay& relay) { return std::to_string(relay.relayTag.load()); }

struct RelayCase {
  const char* name;
  const char* host;
  Bytes record;
  // What arrives before the tag digits and CR LF.
  Bytes arrives;
};

void PrintTo(const RelayCase& c, std::ostream* out) {
  *out << c.host << " \"" << testing::Escaped(c.record) << '"';
}

class RelayBetweenLibraries : public ::testing::TestWithParam<RelayCase> {};

TEST_P(RelayBetweenLibraries, ReceiverQueuesAndLogsRecordTagAndLineEnd) {
  const RelayCase& param = GetParam();
  if (std::string_view(param.host) == "::1" && !HasIpv6Loopback()) GTEST_SKIP() << "no IPv6";
  Host sender("relay-sender");
  Host receiver("relay-receiver");
  ASSERT_NE(receiver.Port(), 0);
  if (!param.record.empty()) sender.TakeAsCurrentEvent(param.record);

  EXPECT_EQ(sender.SendTo(receiver, param.host), 0);
  ASSERT_TRUE(Eventually([&] { return receiver.Events().QueuedEvents() == 1; }));

  Bytes expected = param.arrives;
  const std::string tag = TagDigits(sender.Link());
  ASSERT_EQ(tag.size(), 7u);
  expected.insert(expected.end(), tag.begin(), tag.end());
  expected.insert(expected.end(), {'\r', '\n'});
  EXPECT_EQ(receiver.Events().TakeRawMessage(), expected);
  receiver.Events().NextEventCode();
  EXPECT_EQ(receiver.Events().CurrentEvent(), expected);
  EXPECT_TRUE(receiver.Shown().empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayBetweenLibraries,
    ::testing::Values(
        RelayCase{"IPv4", "127.0.0.1", {1, 2, 3}, {1, 2, 3}},
        RelayCase{"IPv6", "::1", {6, 1, 2, 1}, {6, 1, 2, 1}},
        RelayCase{"HostName", "localhost", {6, 1, 2, 1}, {6, 1, 2, 1}},
        // Each record byte of 0x80 or above arrives as '?'s.
        RelayCase{"HighBytes", "127.0.0.1", {5, 1, 0xC8, 5}, {5, 1, '?', '?', 5}},
        // An empty CurrentEvent sends the tag and CR LF alone.
        RelayCase{"EmptyRecord", "127.0.0.1", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Relay, EmptyCurrentEventArrivesAsRecordGetNewAnswerReportsAsZero) {
  Host sender("relay-empty-sender");
  Host receiver("relay-empty-receiver");
  sender.SendTo(receiver);
  ASSERT_TRUE(Eventually([&] { return receiver.Events().QueuedEvents() == 1; }));
  EXPECT_EQ(receiver.Events().NextEventCode(), 0);
  EXPECT_EQ(receiver.Events().QueuedEvents(), 0u);
  EXPECT_EQ(receiver.Events().CurrentEvent().size(), 9u);
}

TEST(Relay, OwnLineComingBackIsDropped) {
  Host host("relay-own");
  host.TakeAsCurrentEvent({6, 1, 2, 1});
  host.SendTo(host);
  EXPECT_NE(host.Link().relayTag.load(), 0);
  ASSERT_TRUE(Eventually([&] { return host.Link().HandledTexts() == 1; }));
  EXPECT_EQ(host.Events().QueuedEvents(), 0u);
  EXPECT_EQ(host.Events().LoggedMessages(), 0u);
  EXPECT_TRUE(host.Shown().empty());
}

TEST(Relay, ShortTextShowsErrorCode1AndQueuesNothing) {
  Host receiver("relay-short");
  Peer peer(receiver.Port());
  peer.Write("12345\r\n");
  ASSERT_TRUE(receiver.WaitForMessage("Error Code: 1"));
  EXPECT_EQ(receiver.Events().QueuedEvents(), 0u);
  EXPECT_EQ(receiver.Events().LoggedMessages(), 0u);
}

TEST(Relay, LineInTwoWritesIsTwoTexts) {
  Host receiver("relay-split");
  Peer peer(receiver.Port());
  // "1234567" + tag "7654321" + CR LF, cut after 9 bytes: the first piece's
  // tag is its first 7 characters; the second's is "54321\r\n".
  peer.Write("123456776");
  ASSERT_TRUE(Eventually([&] { return receiver.Events().QueuedEvents() == 1; }));
  peer.Write("54321\r\n");
  ASSERT_TRUE(receiver.WaitForMessage("Error Code: 1"));
  EXPECT_EQ(receiver.Events().QueuedEvents(), 1u);
  EXPECT_EQ(receiver.Events().TakeRawMessage(), ToBytes("123456776"));
}

TEST(Relay, FailedSendLeavesRelayTag) {
  Host sender("relay-fail-sender");
  Host receiver("relay-fail-receiver");
  sender.TakeAsCurrentEvent({1, 2, 3});
  sender.SendTo(receiver);
  const std::int32_t tag = sender.Link().relayTag.load();
  ASSERT_NE(tag, 0);

  sender.Link().relayPort = UnusedPort();
  for (const char* host : {"127.0.0.1", ""}) {
    EXPECT_EQ(sender.Link().SendCurrentEvent(host), 0) << host;
    EXPECT_EQ(sender.Link().relayTag.load(), tag) << host;
  }
}

TEST(Relay, TakenPortLeavesListenerInactiveUntilRestarted) {
  asio::io_context context;
  auto blocker =
      std::make_unique<tcp::acceptor>(context, tcp::endpoint{asio::ip::address_v4::any(), 0});
  const std::uint16_t port = blocker->local_endpoint().port();

  auto test = testing::MakeTestPlatform(testing::UniqueGuardName("relay-taken"));
  CapturingNotifier* notifier = test.notifier;
  Library library(std::move(test.platform));
  library.RelayLink().relayPort = port;
  library.EnsureStarted();
  EXPECT_EQ(library.RelayLink().ListeningPort(), 0);
  EXPECT_TRUE(notifier->Shown().empty());

  blocker.reset();
  library.RelayLink().StartListener();
  EXPECT_EQ(library.RelayLink().ListeningPort(), port);
}

TEST(Relay, RefusedPeerIsClosedAndQueuesNothing) {
  Host receiver("relay-refused");
  ASSERT_TRUE(receiver.Link().AllowPeers("10.0.0.0/8, fc00::/7"));
  std::vector<std::string> addresses{"127.0.0.1"};
  if (HasIpv6Loopback()) addresses.push_back("::1");
  for (const auto& address : addresses) {
    Peer peer(receiver.Port(), address);
    peer.Write(std::string("\x01\x02\x03") + "1234567\r\n");
    EXPECT_TRUE(peer.ClosedByListener()) << address;
  }
  EXPECT_EQ(receiver.Link().HandledTexts(), 0u);
  EXPECT_EQ(receiver.Events().QueuedEvents(), 0u);
  EXPECT_EQ(receiver.Events().LoggedMessages(), 0u);
}

// A relay without a library, with small limits.
class LimitedRelay : public ::testing::Test {
 protected:
  explicit LimitedRelay(Relay::Limits limits = {2, std::chrono::milliseconds(60000)})
      : relay_(
            events_, latin1_, [](std::string_view) {}, limits) {
    relay_.relayPort = 0;
    relay_.StartListener();
  }

  // Connects a peer and has its line queued, or returns null when the
  // listener closed it instead.
  std::unique_ptr<Peer> ServedPeer() {
    auto peer = std::make_unique<Peer>(relay_.ListeningPort());
    const std::size_t before = events_.QueuedEvents();
    peer->Write("1234567\r\n");
    bool queued = false;
    Eventually([&] { return (queued = events_.QueuedEvents() > before) || peer->ClosedNow(); });
    return queued ? std::move(peer) : nullptr;
  }

  EventStore events_;
  Latin1CodePage latin1_;
  Relay relay_;
};

TEST_F(LimitedRelay, ConnectionOverTheCapIsClosedAtOnce) {
  std::unique_ptr<Peer> first = ServedPeer();
  std::unique_ptr<Peer> second = ServedPeer();
  ASSERT_TRUE(first && second);

  Peer third(relay_.ListeningPort());
  third.Write("1234567\r\n");
  EXPECT_TRUE(third.ClosedByListener());
  EXPECT_EQ(events_.QueuedEvents(), 2u);

  // Once a served peer leaves, a new one is served (after the listener has
  // seen it leave).
  first.reset();
  EXPECT_TRUE(Eventually([&] { return ServedPeer() != nullptr; }));
}

class IdleRelay : public LimitedRelay {
 protected:
  IdleRelay() : LimitedRelay({64, std::chrono::milliseconds(50)}) {}
};

TEST_F(IdleRelay, SilentConnectionIsClosed) {
  Peer silent(relay_.ListeningPort());
  EXPECT_TRUE(silent.ClosedByListener());
}

TEST_F(LimitedRelay, RestartEndsServedConnections) {
  std::unique_ptr<Peer> served = ServedPeer();
  ASSERT_TRUE(served);
  relay_.StartListener();
  EXPECT_TRUE(served->ClosedByListener());
  EXPECT_NE(relay_.ListeningPort(), 0);
  EXPECT_TRUE(ServedPeer());
}

TEST(Relay, UnloadEndsConnectionsThatNeverClose) {
  Host receiver("relay-unload");
  Peer silent(receiver.Port());
  Peer partial(receiver.Port());
  partial.Write("12");
  receiver.Unload();
  EXPECT_TRUE(silent.ClosedByListener());
  EXPECT_TRUE(partial.ClosedByListener());
}

TEST(Relay, SendsFromSeveralThreadsAllArriveWhole) {
  Host sender("relay-threads-sender");
  Host receiver("relay-threads-receiver");
  sender.TakeAsCurrentEvent({6, 1, 2, 1});
  sender.Link().relayPort = receiver.Port();
  constexpr int kThreads = 4;
  constexpr int kSends = 5;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < kSends; ++j) sender.Link().SendCurrentEvent("127.0.0.1");
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(Eventually([&] { return receiver.Events().LoggedMessages() == kThreads * kSends; }));
  while (auto line = receiver.Events().TakeRawMessage()) {
    ASSERT_EQ(line->size(), 13u);
    EXPECT_EQ(Bytes(line->begin(), line->begin() + 4), (Bytes{6, 1, 2, 1}));
    EXPECT_EQ(Bytes(line->end() - 2, line->end()), (Bytes{'\r', '\n'}));
  }
}

}  // namespace
}  // namespace kestrune
