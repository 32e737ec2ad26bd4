#include "Kestrune/events/EventStore.h"

#include <gtest/gtest.h>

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

TEST(EventStore, ShortHeadEmptiesTheWholeQueue) {
  EventStore store;
  store.AppendEvent(kRing);
  ASSERT_EQ(store.NextEventCode(), evRing);
  for (const Bytes& shortHead : {Bytes{}, Bytes{evRing}}) {
    store.AppendEvent(shortHead);
    store.AppendEvent(kCallerId);
    EXPECT_EQ(store.NextEventCode(), 0);
    EXPECT_EQ(store.QueuedEvents(), 0u);
    EXPECT_EQ(store.CurrentEvent(), kRing);
  }
  // The caller-ID take makes the short head current before emptying.
  store.AppendEvent(Bytes{7});
  store.AppendEvent(kRing);
  EXPECT_EQ(store.TakeHeadForCallerId(), std::nullopt);
  EXPECT_EQ(store.QueuedEvents(), 0u);
  EXPECT_EQ(store.CurrentEvent(), Bytes{7});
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

TEST(EventStore, RawMessagesAreTakenInOrderAndAShortHeadEmptiesTheLog) {
  EventStore store;
  store.AppendRawMessage({104, 4, 1, 7});
  store.AppendRawMessage({104, 4, 2, 7});
  EXPECT_EQ(store.TakeRawMessage(), (Bytes{104, 4, 1, 7}));
  store.AppendRawMessage({101});
  store.AppendRawMessage({101, 2});
  EXPECT_EQ(store.TakeRawMessage(), (Bytes{104, 4, 2, 7}));
  EXPECT_EQ(store.TakeRawMessage(), std::nullopt);
  EXPECT_EQ(store.LoggedMessages(), 0u);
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
  store.AppendEvent(kRing);
  EXPECT_EQ(store.WaitAndTake(std::chrono::milliseconds(20)), std::nullopt);
  EXPECT_EQ(store.QueuedEvents(), 0u);
  store.AppendEvent(kRing);
  auto taken = store.WaitAndTake(std::chrono::milliseconds(20));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->record, kRing);
}

}  // namespace
}  // namespace kestrune
