// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FakeHidBackend.h"
#include "tests/support/LinkFixture.h"

namespace kestrune {
namespace {

using testing::BoxInterface;
using testing::FakeHidBackend;
using testing::Report;

class Exchange : public ::testing::Test {
 protected:
  // What the poll worker delivers while the command waits.
  void DeliverDuringWait(int device, Bytes message) {
    f.clock.OnWait(10, [this, device, message] { f.link.CaptureReply(device, message); });
  }
  void ExpectNoReply(const CommandReply& reply) {
    EXPECT_EQ(reply.length, -1);
    EXPECT_EQ(reply.code, 0);
    EXPECT_TRUE(reply.payload.empty());
  }

  testing::LinkFixture<FakeHidBackend> f;
};

TEST_F(Exchange, ReplyFromTheSelectedBoxEndsTheWait) {
  DeliverDuringWait(1, {184, 5, 7, 8, 9});
  const std::int64_t start = f.clock.NowMs();
  CommandReply reply = f.link.AwaitReply(1000);
  EXPECT_EQ(reply.code, 184);
  EXPECT_EQ(reply.length, 3);
  EXPECT_EQ(reply.payload, (Bytes{7, 8, 9}));
  EXPECT_LT(f.clock.NowMs() - start, 1000);
  EXPECT_FALSE(f.link.AwaitingReply());
}

TEST_F(Exchange, ReplyWithoutPayloadHasLengthZero) {
  DeliverDuringWait(1, {180, 2});
  CommandReply reply = f.link.AwaitReply(1000);
  EXPECT_EQ(reply.code, 180);
  EXPECT_EQ(reply.length, 0);
  EXPECT_TRUE(reply.payload.empty());
}

struct Ignored {
  const char* name;
  int device;
  Bytes message;
};
void PrintTo(const Ignored& c, std::ostream* os) { *os << c.name; }

class IgnoredMessages : public Exchange, public ::testing::WithParamInterface<Ignored> {};

TEST_P(IgnoredMessages, LeaveTheWaitToRunItsFullTimeout) {
  DeliverDuringWait(GetParam().device, GetParam().message);
  const std::int64_t start = f.clock.NowMs();
  ExpectNoReply(f.link.AwaitReply(1000));
  EXPECT_GE(f.clock.NowMs() - start, 1000);
  EXPECT_TRUE(f.link.AwaitingReply()) << "a timeout does not clear the flag";
}

INSTANTIATE_TEST_SUITE_P(Exchange, IgnoredMessages,
                         ::testing::Values(Ignored{"OtherSlot", 2, {184, 2}},
                                           Ignored{"Code179", 1, {179, 2}},
                                           Ignored{"Code189", 1, {189, 2}},
                                           Ignored{"LineEvent", 1, {104, 4, 2, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exchange, ReplyBeforeTheWaitReachesNoCommand) {
  f.link.CaptureReply(1, {184, 2});
  ExpectNoReply(f.link.AwaitReply(1000));
}

TEST_F(Exchange, ReplyCompletedBeforeTheWaitBeginsIsTakenOnceArmed) {
  ReplyCapture capture(f.clock, f.selectedDevice);
  capture.Expect(1);
  capture.CaptureReply(1, {182, 3, 5});
  EXPECT_EQ(capture.AwaitExpected(1000).payload, Bytes{5});
}

TEST_F(Exchange, ReplyIsMatchedToTheBoxTheCommandWentTo) {
  f.hid.SetInterfaces({BoxInterface("A"), BoxInterface("B")});
  f.link.DiscoverDevices();
  // Another thread selects box 2 while the command to box 1 waits.
  f.clock.OnWait(10, [this] {
    f.selectedDevice = 2;
    f.link.CaptureReply(2, {182, 3, 9});
    f.link.CaptureReply(1, {182, 3, 5});
  });
  auto session = f.link.BeginCommand();
  EXPECT_EQ(f.link.Exchange(1, {6}, 1000).payload, Bytes{5});
  EXPECT_EQ(f.hid.TakeWritten("/dev/A"), (std::vector<Report>{Report{0, 6}}));
}

TEST_F(Exchange, ReplyCapturedAsTheTimeRunsOutIsStillReturned) {
  f.clock.OnWait(5000, [this] { f.link.CaptureReply(1, {186, 3, 1}); });
  EXPECT_EQ(f.link.AwaitReply(1000).code, 186);
}

TEST_F(Exchange, ElapsedTimeIsRightAcrossAWrapOf32BitTicks) {
  testing::ManualClock clock(0xFFFFFFFFLL - 300);
  ReplyCapture capture(clock, f.selectedDevice);
  clock.OnWait(50, nullptr);
  const std::int64_t start = clock.NowMs();
  ExpectNoReply(capture.AwaitReply(1000));
  EXPECT_GE(clock.NowMs() - start, 1000);
  EXPECT_LT(clock.NowMs() - start, 1100) << "the wait ended soon after its timeout";
}

TEST_F(Exchange, ReplyFromTheWorkerThreadWakesTheWaiter) {
  SteadyClock clock;
  ReplyCapture capture(clock, f.selectedDevice);
  std::thread worker([&] {
    while (!capture.AwaitingReply()) std::this_thread::yield();
    capture.CaptureReply(1, {182, 3, 5});
  });
  CommandReply reply = capture.AwaitReply(60000);
  worker.join();
  EXPECT_EQ(reply.code, 182);
  EXPECT_EQ(reply.payload, Bytes{5});
}

TEST_F(Exchange, CommandGoesToTheSelectedSlotBehindReportIdZero) {
  f.hid.SetInterfaces({BoxInterface("A"), BoxInterface("B")});
  f.link.DiscoverDevices();
  f.link.SendCommand(2, {7, 44});
  EXPECT_EQ(f.hid.TakeWritten("/dev/B"), (std::vector<Report>{Report{0, 7, 44}}));
  EXPECT_TRUE(f.hid.TakeWritten("/dev/A").empty());
}

class OutsideTheTable : public Exchange, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(OutsideTheTable, SendsNothingAndWaitsTheFullTimeout) {
  f.hid.SetInterfaces({BoxInterface("A")});
  f.link.DiscoverDevices();
  f.selectedDevice = GetParam();
  f.link.SendCommand(GetParam(), {1});
  EXPECT_TRUE(f.hid.TakeWritten("/dev/A").empty());

  DeliverDuringWait(1, {180, 2});
  const std::int64_t start = f.clock.NowMs();
  ExpectNoReply(f.link.AwaitReply(1000));
  EXPECT_GE(f.clock.NowMs() - start, 1000);
}

INSTANTIATE_TEST_SUITE_P(Exchange, OutsideTheTable, ::testing::Values(0, -1, 101, 2, INT32_MIN));

TEST_F(Exchange, CommandsNeverUseAHandleTheWorkerCloses) {
  // The worker renews or closes the handle on every pass while a host thread
  // keeps writing commands to the same slot.
  std::atomic<bool> done{false};
  std::thread host([&] {
    while (!done) f.link.SendCommand(1, {9});
  });
  for (int pass = 0; pass < 2000; ++pass) {
    f.hid.SetInterfaces(pass % 3 == 2 ? std::vector<HidInterface>{}
                                      : std::vector<HidInterface>{BoxInterface("A")});
    f.link.DiscoverDevices();
  }
  done = true;
  host.join();
  f.link.CloseHandles();
  EXPECT_FALSE(f.hid.UsedAfterClose());
}

}  // namespace
}  // namespace kestrune
