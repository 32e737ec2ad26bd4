// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Kestrune/relay/TCPServerEvents.h"
#include "tests/support/Escaped.h"

namespace kestrune {
namespace {

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

const PeerAddress kPeer{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1, 7};

class ReceiveHandler : public ::testing::Test {
 protected:
  void Handle(std::string_view line, const PeerAddress& peer = kPeer) {
    receiver_.IdTCPServer1Execute(peer, ToBytes(line));
  }

  EventStore events_;
  Latin1CodePage latin1_;
  std::atomic<std::int32_t> relayTag_{0};
  std::vector<std::string> shown_;
  TCPServerEvents receiver_{events_, latin1_, relayTag_,
                            [this](std::string_view text) { shown_.emplace_back(text); }};
};

enum class Outcome { kQueued, kDropped, kErrorCode1 };

struct LineCase {
  std::string_view line;  // as the framer hands it on: without its line end
  Outcome outcome;
  // What the queue and the raw log then hold, when queued; else the line and CR LF.
  std::string_view queued = {};
};

void PrintTo(const LineCase& c, std::ostream* out) {
  *out << '"' << testing::Escaped(c.line) << '"';
}

class ReceiveLine : public ReceiveHandler, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReceiveLine, QueuesDropsOrShowsErrorCode1) {
  relayTag_ = 7654321;
  Handle(GetParam().line);
  const bool queued = GetParam().outcome == Outcome::kQueued;
  EXPECT_EQ(shown_.size(), GetParam().outcome == Outcome::kErrorCode1 ? 1u : 0u);
  ASSERT_EQ(events_.QueuedEvents(), queued ? 1u : 0u);
  ASSERT_EQ(events_.LoggedMessages(), queued ? 1u : 0u);
  if (!queued) return;
  const Bytes expected = GetParam().queued.empty() ? ToBytes(std::string(GetParam().line) + "\r\n")
                                                   : ToBytes(GetParam().queued);
  EXPECT_EQ(events_.TakeRawMessage(), expected);
  auto taken = events_.WaitAndTake(std::chrono::milliseconds(0));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->record, expected);
  EXPECT_TRUE(taken->relayed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveLine,
    ::testing::Values(
        LineCase{"\x01\x02\x03" "1234567", Outcome::kQueued},
        // A record byte of 0x80 or above arrives as it was sent.
        LineCase{"\x06\x01\x02\xC3\x88" "1234567", Outcome::kQueued, "\x06\x01\x02\xC8" "1234567\r\n"},
        // Malformed UTF-8 arrives as '?'.
        LineCase{"\x06\x01\x02\xC8" "1234567", Outcome::kQueued, "\x06\x01\x02?" "1234567\r\n"},
        // A record that holds CR LF itself.
        LineCase{"\x02\x01\x01\x0D\x0A" "1234567", Outcome::kQueued},
        // Whatever the tag text's integer form.
        LineCase{"\x06\x01  $1F00", Outcome::kQueued},
        LineCase{"\x06\x01-000001", Outcome::kQueued},
        // No record of at least 2 bytes before the tag: junk, never queued.
        LineCase{"1234567", Outcome::kDropped},
        LineCase{"\x06" "1234567", Outcome::kDropped},
        // A record longer than any record is junk too.
        LineCase{std::string_view("\x06\x01" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                  "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                  "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                  "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                  "1234567"), Outcome::kDropped},
        // Tags that are not integers: a text shorter than 9 characters with its
        // line end takes its first 7 as the tag, CR LF included.
        LineCase{"5", Outcome::kErrorCode1},
        LineCase{"12345", Outcome::kErrorCode1},
        LineCase{"\x06\x01" "12a4567", Outcome::kErrorCode1},
        LineCase{"\x06\x01" "123\xC3\x88" "67", Outcome::kErrorCode1}));
// clang-format on

TEST_F(ReceiveHandler, OwnTagIsDroppedSilently) {
  relayTag_ = 1234567;
  Handle(std::string("\x01\x02\x03") + "1234567");
  Handle(std::string("\x01\x02\x03") + "  +1234567");
  EXPECT_EQ(events_.QueuedEvents(), 0u);
  EXPECT_EQ(events_.LoggedMessages(), 0u);
  EXPECT_TRUE(shown_.empty());
}

TEST_F(ReceiveHandler, FullRelayBudgetStillLogsTheText) {
  for (std::size_t i = 0; i < EventStore::kRelayedBudget; ++i)
    events_.AppendRelayedEvent({evRing, 1, 1, 1});
  const std::string line = std::string("\x01\x02\x03") + "1234567";
  Handle(line);
  EXPECT_EQ(events_.QueuedEvents(), EventStore::kRelayedBudget);
  EXPECT_EQ(events_.TakeRawMessage(), ToBytes(line + "\r\n"));
}

TEST_F(ReceiveHandler, AFloodingPeerIsHeldToItsRateAndOthersStillGetThrough) {
  const std::string line = std::string("\x04\x07\x03") + "1234567";
  for (int i = 0; i < 10000; ++i) Handle(line);
  // The burst and what the rate earned while the loop ran (far below this
  // bound unless the loop took 20 s).
  EXPECT_LT(events_.QueuedEvents(), 500u);

  PeerAddress other = kPeer;
  other[15] = 8;
  const std::size_t before = events_.QueuedEvents();
  Handle(line, other);
  EXPECT_EQ(events_.QueuedEvents(), before + 1);
  EXPECT_TRUE(shown_.empty());
}

}  // namespace
}  // namespace kestrune
