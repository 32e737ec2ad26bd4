// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/EventStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace kestrune {
namespace {

const Bytes kCallerId = {evCallerId, 1, 1, 3, 3, '1', '2', '3', '1', '2', '3'};
const Bytes kRing = {evRing, 1, 2, 1};

TEST(EventStore, EmptyQueueAnswersZeroAndKeepsCurrentEvent) {
  EventStore store;
  store.AppendEvent(kRing);
  EXPECT_EQ(store.NextEventCode(), evRing);
  EXPECT_EQ(store.NextEventCode(), 0);
  EXPECT_EQ(store.CurrentEvent(), kRing);
}

TEST(EventStore, CallerIdRecordStaysAtTheHeadUntilTheCallerIdTake) {
  EventStore store;
  store.AppendEvent(kRing);
  store.AppendEvent(kCallerId);
  store.AppendEvent(kRing);
  ASSERT_EQ(store.NextEventCode(), evRing);

  EXPECT_EQ(store.NextEventCode(), evCallerId);
  EXPECT_EQ(store.NextEventCode(), evCallerId);
  EXPECT_EQ(store.CurrentEvent(), kRing);
  EXPECT_EQ(store.QueuedEvents(), 2u);

  EXPECT_EQ(store.TakeHeadForCallerId(), kCallerId);
  EXPECT_EQ(store.CurrentEvent(), kCallerId);
  EXPECT_EQ(store.NextEventCode(), evRing);
  EXPECT_EQ(store.CurrentEvent(), kRing);
}

TEST(EventStore, CallerIdTakeMovesAnyHeadIntoCurrentEvent) {
  EventStore store;
  EXPECT_EQ(store.TakeHeadForCallerId(), std::nullopt);
  store.AppendEvent(kRing);
  EXPECT_EQ(store.TakeHeadForCallerId(), kRing);
  EXPECT_EQ(store.CurrentEvent(), kRing);
  EXPECT_EQ(store.QueuedEvents(), 0u);
}

TEST(EventStore, UnknownCodeIsReportedAsZeroButTaken) {
  EventStore store;
  const Bytes relayedRaw = {evDtmfCallerIdRaw, 1, 1};
  store.AppendEvent(relayedRaw);
  EXPECT_EQ(store.NextEventCode(), 0);
  EXPECT_EQ(store.CurrentEvent(), relayedRaw);
  EXPECT_EQ(store.QueuedEvents(), 0u);
}

// Every way of taking a record; each says how many of the records behind the
// short head it took.
struct ShortHeadCase {
  const char* name;
  std::function<std::size_t(EventStore&)> take;
};
void PrintTo(const ShortHeadCase& c, std::ostream* out) { *out << c.name; }

class ShortHead : public ::testing::TestWithParam<ShortHeadCase> {};

TEST_P(ShortHead, CostsOnlyItselfNeverTheRecordsBehindIt) {
  for (const Bytes& shortHead : {Bytes{}, Bytes{'5'}}) {
    EventStore store;
    store.AppendEvent(shortHead);
    for (int i = 0; i < 3; ++i) store.AppendEvent(kCallerId);

    const std::size_t taken = GetParam().take(store);
    EXPECT_EQ(store.QueuedEvents() + taken, 3u);
    while (auto next = store.WaitAndTake(std::chrono::milliseconds(0)))
      EXPECT_EQ(next->record, kCallerId);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EventStore, ShortHead,
    ::testing::Values(ShortHeadCase{"NextEventCode",
                                    [](EventStore& s) -> std::size_t {
                                      EXPECT_EQ(s.NextEventCode(), 0);
                                      return 0;
                                    }},
                      ShortHeadCase{"CallerIdTake",
                                    [](EventStore& s) -> std::size_t {
                                      EXPECT_EQ(s.TakeHeadForCallerId(), std::nullopt);
                                      return 0;
                                    }},
                      // The wait goes on to the record behind it.
                      ShortHeadCase{"WaitAndTake",
                                    [](EventStore& s) -> std::size_t {
                                      auto taken = s.WaitAndTake(std::chrono::milliseconds(0));
                                      EXPECT_TRUE(taken && taken->record == kCallerId);
                                      return 1;
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventStore, ShortHeadLeavesCurrentEventExceptForTheCallerIdTake) {
  EventStore store;
  store.AppendEvent(kRing);
  ASSERT_EQ(store.NextEventCode(), evRing);
  store.AppendEvent(Bytes{7});
  EXPECT_EQ(store.NextEventCode(), 0);
  EXPECT_EQ(store.CurrentEvent(), kRing);
  // The caller-ID take makes the head current before it looks at it.
  store.AppendEvent(Bytes{7});
  EXPECT_EQ(store.TakeHeadForCallerId(), std::nullopt);
  EXPECT_EQ(store.CurrentEvent(), Bytes{7});
}

TEST(EventStore, RelayedRecordsKeepToTheirBudgetAndLeaveRoomForTheBoxes) {
  EventStore store;
  std::size_t accepted = 0;
  while (store.AppendRelayedEvent(kRing)) ++accepted;
  EXPECT_EQ(accepted, EventStore::kRelayedBudget);
  EXPECT_LT(EventStore::kRelayedBudget * 5, EventStore::kCap);
  for (std::size_t i = accepted; i < EventStore::kCap; ++i) ASSERT_TRUE(store.AppendEvent(kCallerId));

  // Taking a relayed record gives the relay room again; the cap still holds.
  ASSERT_EQ(store.NextEventCode(), evRing);
  EXPECT_EQ(store.QueuedRelayedEvents(), EventStore::kRelayedBudget - 1);
  EXPECT_TRUE(store.AppendRelayedEvent(kRing));
  EXPECT_FALSE(store.AppendEvent(kRing));
  store.ResetQueues();
  EXPECT_EQ(store.QueuedRelayedEvents(), 0u);
}

TEST(EventStore, CappedAppendsStopAtTenThousandButConnectRecordsDoNot) {
  EventStore store;
  for (std::size_t i = 0; i < EventStore::kCap; ++i) {
    ASSERT_TRUE(store.AppendEvent(kRing));
    ASSERT_TRUE(store.AppendRawMessage({104, 4, 2, 1}));
  }
  EXPECT_FALSE(store.AppendEvent(kCallerId));
  EXPECT_FALSE(store.AppendRawMessage({104, 4, 2, 1}));
  store.AppendEventUncapped({evDeviceConnect, 3, 1});
  EXPECT_EQ(store.QueuedEvents(), EventStore::kCap + 1);
  EXPECT_EQ(store.LoggedMessages(), EventStore::kCap);
}

TEST(EventStore, RawMessagesAreTakenInOrderAndAShortHeadCostsOnlyItself) {
  EventStore store;
  store.AppendRawMessage({104, 4, 1, 7});
  store.AppendRawMessage({104, 4, 2, 7});
  EXPECT_EQ(store.TakeRawMessage(), (Bytes{104, 4, 1, 7}));
  store.AppendRawMessage({101});
  store.AppendRawMessage({101, 2});
  EXPECT_EQ(store.TakeRawMessage(), (Bytes{104, 4, 2, 7}));
  EXPECT_EQ(store.TakeRawMessage(), std::nullopt);
  EXPECT_EQ(store.TakeRawMessage(), (Bytes{101, 2}));
  EXPECT_EQ(store.LoggedMessages(), 0u);
  EXPECT_EQ(store.LoggedBytes(), 0u);
}

TEST(EventStore, RawLogIsBoundedInBytesAsWellAsEntries) {
  EventStore store;
  const Bytes big(EventStore::kRawLogBytes / 4, 'x');
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store.AppendRawMessage(big));
  EXPECT_FALSE(store.AppendRawMessage({104, 4, 2, 1}));
  EXPECT_EQ(store.LoggedBytes(), EventStore::kRawLogBytes);
  // Taking an entry makes room for as many bytes.
  ASSERT_TRUE(store.TakeRawMessage());
  EXPECT_TRUE(store.AppendRawMessage({104, 4, 2, 1}));
  EXPECT_FALSE(store.AppendRawMessage(big));
}

TEST(EventStore, ResetEmptiesBothContainersButKeepsCurrentEvent) {
  EventStore store;
  store.AppendEvent(kRing);
  ASSERT_EQ(store.NextEventCode(), evRing);
  store.AppendEvent(kRing);
  store.AppendRawMessage({104, 4, 2, 1});
  store.ResetQueues();
  EXPECT_EQ(store.QueuedEvents(), 0u);
  EXPECT_EQ(store.LoggedMessages(), 0u);
  EXPECT_EQ(store.CurrentEvent(), kRing);
}

TEST(EventStore, DetailsTravelWithTheirRecordIntoCurrentEvent) {
  EventStore store;
  CallerDetails details;
  details.name = {'A', 'B'};
  details.checksum = ChecksumState::kValid;
  store.AppendEvent(kRing, details);
  store.AppendEvent(kRing);
  store.AppendEvent(kCallerId, details);

  ASSERT_EQ(store.NextEventCode(), evRing);
  EXPECT_EQ(store.CurrentEventWithDetails().record, kRing);
  EXPECT_EQ(store.CurrentEventWithDetails().details, details);

  ASSERT_EQ(store.NextEventCode(), evRing);
  EXPECT_EQ(store.CurrentEventWithDetails().details, std::nullopt)
      << "a record appended without details replaces the previous ones";

  auto taken = store.TakeHeadForCallerIdWithDetails();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->record, kCallerId);
  EXPECT_EQ(taken->details, details);
  EXPECT_EQ(store.CurrentEventWithDetails().details, details);
}

TEST(EventStore, AppendsWithDetailsKeepTheCap) {
  EventStore store;
  for (std::size_t i = 0; i < EventStore::kCap; ++i) ASSERT_TRUE(store.AppendEvent(kRing));
  EXPECT_FALSE(store.AppendEvent(kCallerId, CallerDetails{}));
  EXPECT_EQ(store.QueuedEvents(), EventStore::kCap);
}

TEST(EventStore, WaitAndTakeTimesOutOnAnEmptyQueue) {
  EventStore store;
  EXPECT_EQ(store.WaitAndTake(std::chrono::milliseconds(20)), std::nullopt);
}

TEST(EventStore, WaitAndTakeIsWokenByAnAppendFromAnotherThread) {
  EventStore store;
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    store.AppendEvent(kCallerId);
  });
  auto taken = store.WaitAndTake(std::chrono::milliseconds(-1));
  producer.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->record, kCallerId) << "a caller-ID record is taken too";
  EXPECT_GT(taken->queuedAtMs, 0);
  EXPECT_EQ(store.CurrentEvent(), kCallerId);
  EXPECT_EQ(store.QueuedEvents(), 0u);
}

TEST(EventStore, WaitAndTakeDropsShortHeadsAndWaitsOn) {
  EventStore store;
  store.AppendEvent(Bytes{7});
  EXPECT_EQ(store.WaitAndTake(std::chrono::milliseconds(20)), std::nullopt);
  EXPECT_EQ(store.QueuedEvents(), 0u);
  store.AppendEvent(kRing);
  auto taken = store.WaitAndTake(std::chrono::milliseconds(20));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->record, kRing);
}

}  // namespace
}  // namespace kestrune
