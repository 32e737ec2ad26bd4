// SPDX-License-Identifier: Apache-2.0
// The relay over real loopback sockets: libraries relaying to each other, and
// raw peers that write what a sender would not.
#include <gtest/gtest.h>

#include <array>
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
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
  // from: the local address to connect from (any address of 127.0.0.0/8 is
  // this machine's); empty lets the system choose.
  Peer(std::uint16_t port, const std::string& address = "127.0.0.1", const std::string& from = "")
      : socket_(context_) {
    if (!from.empty()) {
      socket_.open(tcp::v4());
      socket_.bind({asio::ip::make_address(from), 0});
    }
    socket_.connect({asio::ip::make_address(address), port});
  }
  void Write(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Ends what this side sends, as a sender does after its line.
  void Close() { socket_.shutdown(tcp::socket::shutdown_send); }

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
        // A record byte of 0x80 or above arrives as it was sent.
        RelayCase{"HighBytes", "127.0.0.1", {5, 1, 0xC8, 5}, {5, 1, 0xC8, 5}},
        RelayCase{"RingCount200", "127.0.0.1", {6, 1, 2, 200}, {6, 1, 2, 200}},
        // CR LF inside the record (line 13, ring 10) is no line end.
        RelayCase{"CrLfInsideTheRecord", "127.0.0.1", {6, 1, 13, 10}, {6, 1, 13, 10}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Relay, EmptyCurrentEventIsNoRecordAndIsNotQueued) {
  Host sender("relay-empty-sender");
  Host receiver("relay-empty-receiver");
  sender.SendTo(receiver);
  ASSERT_TRUE(Eventually([&] { return receiver.Link().HandledLines() == 1; }));
  EXPECT_EQ(receiver.Events().QueuedEvents(), 0u);
  EXPECT_EQ(receiver.Events().LoggedMessages(), 0u);
  EXPECT_TRUE(receiver.Shown().empty());
}

TEST(Relay, OwnLineComingBackIsDropped) {
  Host host("relay-own");
  host.TakeAsCurrentEvent({6, 1, 2, 1});
  host.SendTo(host);
  EXPECT_NE(host.Link().relayTag.load(), 0);
  ASSERT_TRUE(Eventually([&] { return host.Link().HandledLines() == 1; }));
  EXPECT_EQ(host.Events().QueuedEvents(), 0u);
  EXPECT_EQ(host.Events().LoggedMessages(), 0u);
  EXPECT_TRUE(host.Shown().empty());
}

TEST(Relay, ShortTextShowsErrorCode1AndQueuesNothing) {
  Host receiver("relay-short");
  Peer peer(receiver.Port());
  peer.Write("12345\r\n");
  peer.Close();
  ASSERT_TRUE(receiver.WaitForMessage("Error Code: 1"));
  EXPECT_EQ(receiver.Events().QueuedEvents(), 0u);
  EXPECT_EQ(receiver.Events().LoggedMessages(), 0u);
}

// How a connection's bytes arrive, and the records they make.
struct WritesCase {
  const char* name;
  std::vector<std::string> writes;
  bool closeAfter;
  std::vector<std::string> queued;
};
void PrintTo(const WritesCase& c, std::ostream* out) { *out << c.name; }

class RelayFraming : public ::testing::TestWithParam<WritesCase> {};

TEST_P(RelayFraming, EveryLineBecomesOneRecordWhateverTheReads) {
  Host receiver("relay-framing");
  Peer peer(receiver.Port());
  for (const std::string& bytes : GetParam().writes) {
    peer.Write(bytes);
    // Apart in time, so that the listener reads them apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (GetParam().closeAfter) peer.Close();
  const std::size_t lines = GetParam().queued.size();
  ASSERT_TRUE(Eventually([&] { return receiver.Events().LoggedMessages() == lines; }));
  for (const std::string& record : GetParam().queued)
    EXPECT_EQ(receiver.Events().TakeRawMessage(), ToBytes(record));
  EXPECT_TRUE(receiver.Shown().empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Relay, RelayFraming,
    ::testing::Values(
        WritesCase{"LineInTwoWrites", {"\x06\x01\x02" "12345", "67\r\n"}, false,
                   {"\x06\x01\x02" "1234567\r\n"}},
        WritesCase{"TwoLinesInOneWrite", {"\x06\x01\x02" "1111111\r\n" "\x04\x01\x03" "2222222\r\n"}, false,
                   {"\x06\x01\x02" "1111111\r\n", "\x04\x01\x03" "2222222\r\n"}},
        WritesCase{"NoLineEndBeforeTheClose", {"\x06\x01\x02" "1234567"}, true,
                   {"\x06\x01\x02" "1234567\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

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

TEST(Relay, ListenerTurnedOffBeforeTheStartStaysOffUntilSetIpServer) {
  auto test = testing::MakeTestPlatform(testing::UniqueGuardName("relay-off"));
  Library library(std::move(test.platform));
  library.RelayLink().relayPort = 0;
  ASSERT_TRUE(library.TurnRelayListenerOff());
  library.EnsureStarted();
  EXPECT_EQ(library.RelayLink().ListeningPort(), 0);
  EXPECT_FALSE(library.TurnRelayListenerOff()) << "only before the start";

  library.RelayLink().RestartListener();
  EXPECT_NE(library.RelayLink().ListeningPort(), 0);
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
  EXPECT_EQ(receiver.Link().HandledLines(), 0u);
  EXPECT_EQ(receiver.Events().QueuedEvents(), 0u);
  EXPECT_EQ(receiver.Events().LoggedMessages(), 0u);
}

// A relay without a library, with small limits.
class LimitedRelay : public ::testing::Test {
 protected:
  explicit LimitedRelay(Relay::Limits limits = {3, 2, std::chrono::milliseconds(60000)})
      : relay_(
            events_, latin1_, [](std::string_view) {}, limits) {
    relay_.relayPort = 0;
    relay_.StartListener();
  }

  // Connects a peer and has its line queued, or returns null when the
  // listener closed it instead.
  std::unique_ptr<Peer> ServedPeer(const std::string& from = "127.0.0.1") {
    auto peer = std::make_unique<Peer>(relay_.ListeningPort(), "127.0.0.1", from);
    const std::size_t before = events_.QueuedEvents();
    peer->Write("\x06\x01\x02" "1234567\r\n");
    bool queued = false;
    Eventually([&] { return (queued = events_.QueuedEvents() > before) || peer->ClosedNow(); });
    return queued ? std::move(peer) : nullptr;
  }

  EventStore events_;
  Latin1CodePage latin1_;
  Relay relay_;
};

TEST_F(LimitedRelay, NewConnectionTakesThePlaceOfItsPeersIdlestOne) {
  std::unique_ptr<Peer> first = ServedPeer();
  std::unique_ptr<Peer> second = ServedPeer();
  std::unique_ptr<Peer> other = ServedPeer("127.0.0.2");
  ASSERT_TRUE(first && second && other);

  // A third from the same address: that address's idlest connection goes.
  EXPECT_TRUE(ServedPeer());
  EXPECT_TRUE(first->ClosedByListener());
  EXPECT_FALSE(second->ClosedNow());
  EXPECT_FALSE(other->ClosedNow());
}

TEST_F(LimitedRelay, NewConnectionTakesThePlaceOfTheIdlestWhenAllAreTaken) {
  std::unique_ptr<Peer> first = ServedPeer("127.0.0.2");
  std::unique_ptr<Peer> second = ServedPeer("127.0.0.3");
  std::unique_ptr<Peer> third = ServedPeer("127.0.0.4");
  ASSERT_TRUE(first && second && third);

  EXPECT_TRUE(ServedPeer("127.0.0.5"));
  EXPECT_TRUE(first->ClosedByListener());
  EXPECT_FALSE(third->ClosedNow());
}

// Connections evicted to make room for others hand on what they brought,
// each line once and whole, also when a connection brings more than one read
// takes and is evicted between its reads. (A connection that arrives while
// every served one is busy in the handler is refused, and its lines are all
// lost.)
TEST_F(LimitedRelay, EvictedConnectionsHandOnEveryLineOnce) {
  constexpr int kConnections = 100, kLines = 20;
  static_assert(kLines * 250 > RelayListener::kReadBytes);
  auto lineOf = [](int connection, int j) {
    return "\x06\x01" + std::to_string(connection * kLines + j) + std::string(240, 'r') +
           "1234567\r\n";
  };
  const std::string last = "\x06\x01last1234567\r\n";
  std::map<std::string, int> connectionOf;
  {
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < kConnections; ++i) {
      // An address each, so that no peer's rate drops a line.
      peers.push_back(std::make_unique<Peer>(relay_.ListeningPort(), "127.0.0.1",
                                             "127.0.0." + std::to_string(2 + i)));
      std::string lines;
      for (int j = 0; j < kLines; ++j) {
        lines += lineOf(i, j);
        connectionOf[lineOf(i, j)] = i;
      }
      peers.back()->Write(lines);
    }
  }
  std::multiset<std::string> got;
  std::vector<std::string> foreign;
  std::map<int, int> linesOf;  // by connection
  bool lastSeen = false;
  auto take = [&] {
    while (auto taken = events_.TakeRawMessage()) {
      const std::string line(taken->begin(), taken->end());
      if (line == last) {
        lastSeen = true;
      } else if (connectionOf.count(line)) {
        got.insert(line);
        ++linesOf[connectionOf[line]];
      } else {
        foreign.push_back(line);
      }
    }
  };
  // A last connection, accepted after all the others: once its line is
  // handed on, every connection before it has been served or refused.
  for (int attempt = 0; attempt < 50 && !lastSeen; ++attempt) {
    Peer peer(relay_.ListeningPort(), "127.0.0.1", "127.0.0.250");
    peer.Write(last);
    Eventually([&] { return take(), lastSeen || peer.ClosedNow(); });
  }
  ASSERT_TRUE(lastSeen);
  EXPECT_TRUE(Eventually([&] {
    take();
    return std::all_of(linesOf.begin(), linesOf.end(), [](auto& c) { return c.second >= kLines; });
  })) << got.size() << " lines of " << linesOf.size() << " connections";
  EXPECT_FALSE(got.empty());
  EXPECT_TRUE(foreign.empty()) << foreign.size() << " lines not sent, such as "
                               << testing::Escaped(Bytes(foreign[0].begin(), foreign[0].end()));
  const std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(got.size(), distinct.size()) << "lines handed on twice";
}

TEST(Relay, IdleConnectionsDoNotShutOutAnHonestSender) {
  Host sender("relay-idle-sender");
  Host receiver("relay-idle-receiver");
  // More idle connections than the listener serves, from the sender's address.
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 80; ++i) idle.push_back(std::make_unique<Peer>(receiver.Port()));
  sender.TakeAsCurrentEvent({6, 1, 2, 1});
  sender.SendTo(receiver);
  EXPECT_TRUE(Eventually([&] { return receiver.Events().QueuedEvents() == 1; }));
}

class IdleRelay : public LimitedRelay {
 protected:
  IdleRelay() : LimitedRelay({64, 8, std::chrono::milliseconds(50)}) {}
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
