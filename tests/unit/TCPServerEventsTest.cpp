#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Kestrune/relay/TCPServerEvents.h"
#include "tests/support/Escaped.h"

namespace kestrune {
namespace {

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

class ReceiveHandler : public ::testing::Test {
 protected:
  void Handle(std::string_view chunk) { receiver_.IdTCPServer1Execute(ToBytes(chunk)); }

  EventStore events_;
  Latin1CodePage latin1_;
  std::atomic<std::int32_t> relayTag_{0};
  std::vector<std::string> shown_;
  TCPServerEvents receiver_{events_, latin1_, relayTag_,
                            [this](std::string_view text) { shown_.emplace_back(text); }};
};

struct ChunkCase {
  std::string_view chunk;
  // What the queue and the raw log then hold; nothing for "Error Code: 1".
  std::optional<std::string_view> queued;
};

void PrintTo(const ChunkCase& c, std::ostream* out) {
  *out << '"' << testing::Escaped(c.chunk) << '"';
}

class ReceiveChunk : public ReceiveHandler, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ReceiveChunk, QueuesOrShowsErrorCode1) {
  relayTag_ = 7654321;
  Handle(GetParam().chunk);
  if (GetParam().queued) {
    EXPECT_TRUE(shown_.empty());
    ASSERT_EQ(events_.QueuedEvents(), 1u);
    ASSERT_EQ(events_.LoggedMessages(), 1u);
    EXPECT_EQ(events_.TakeRawMessage(), ToBytes(*GetParam().queued));
    events_.NextEventCode();
    EXPECT_EQ(events_.CurrentEvent(), ToBytes(*GetParam().queued));
  } else {
    EXPECT_EQ(shown_, std::vector<std::string>{"Error Code: 1"});
    EXPECT_EQ(events_.QueuedEvents(), 0u);
    EXPECT_EQ(events_.LoggedMessages(), 0u);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveChunk,
    ::testing::Values(
        ChunkCase{"\x01\x02\x03" "1234567\r\n", "\x01\x02\x03" "1234567\r\n"},
        // An empty CurrentEvent's line.
        ChunkCase{"1234567\r\n", "1234567\r\n"},
        // A high record byte arrived as its UTF-8 bytes.
        ChunkCase{"\x05\x01\xC3\x88\x05" "1234567\r\n", "\x05\x01??\x05" "1234567\r\n"},
        // Two lines waiting together are one text; the last tag counts.
        ChunkCase{"\x06\x01" "1111111\r\n" "\x06\x02" "2222222\r\n",
                  "\x06\x01" "1111111\r\n" "\x06\x02" "2222222\r\n"},
        // Whatever the tag text's integer form.
        ChunkCase{"\x06\x01  $1F00\r\n", "\x06\x01  $1F00\r\n"},
        ChunkCase{"\x06\x01-000001\r\n", "\x06\x01-000001\r\n"},
        // A text of fewer than 9 characters takes its first 7 as the tag.
        ChunkCase{"123456776", "123456776"},
        ChunkCase{"42", "42"},
        // Tags that are not integers.
        ChunkCase{"12345\r\n", std::nullopt},
        ChunkCase{"54321\r\n", std::nullopt},
        ChunkCase{"\x06\x01" "12a4567\r\n", std::nullopt},
        ChunkCase{"\x06\x01" "123\xC3\x88" "67\r\n", std::nullopt},
        ChunkCase{"\x06\x01\x02\x01" "1234567", std::nullopt}));
// clang-format on

TEST_F(ReceiveHandler, OwnTagIsDroppedSilently) {
  relayTag_ = 1234567;
  Handle(std::string("\x01\x02\x03") + "1234567\r\n");
  Handle(std::string("\x01\x02\x03") + "  +1234567\r\n");
  EXPECT_EQ(events_.QueuedEvents(), 0u);
  EXPECT_EQ(events_.LoggedMessages(), 0u);
  EXPECT_TRUE(shown_.empty());
}

TEST_F(ReceiveHandler, EmptyChunkIsNothing) {
  Handle("");
  EXPECT_EQ(events_.QueuedEvents(), 0u);
  EXPECT_TRUE(shown_.empty());
}

TEST_F(ReceiveHandler, FullQueueStillLogsTheText) {
  for (std::size_t i = 0; i < EventStore::kCap; ++i) events_.AppendEvent({evRing, 1, 1, 1});
  const std::string line = std::string("\x01\x02\x03") + "1234567\r\n";
  Handle(line);
  EXPECT_EQ(events_.QueuedEvents(), EventStore::kCap);
  EXPECT_EQ(events_.TakeRawMessage(), ToBytes(line));
}

}  // namespace
}  // namespace kestrune
