// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FakeHidBackend.h"
#include "tests/support/LinkFixture.h"

namespace kestrune {
namespace {

using testing::BoxInterface;
using testing::FakeHidBackend;
using testing::Report;
using Messages = std::vector<std::pair<int, Bytes>>;
using Reports = std::vector<Report>;

const Report kAck{};

class Polling : public ::testing::Test {
 protected:
  void Attach(const std::vector<std::string>& identities) {
    std::vector<HidInterface> interfaces;
    for (const std::string& identity : identities) interfaces.push_back(BoxInterface(identity));
    f.hid.SetInterfaces(interfaces);
    f.link.DiscoverDevices();
    f.TakeRecords();
  }

  testing::LinkFixture<FakeHidBackend> f;
};

TEST_F(Polling, WorkedExample) {
  Attach({"A"});
  f.link.ReceiveState(1).lastSequence = 4;

  f.hid.Offer("/dev/A", {0x00, 0x05, 0x6D, 0x0A, 0x01, 0x05, 0x05, 0x05, 0x01});
  f.link.PollDevices();
  EXPECT_EQ(f.hid.TakeWritten("/dev/A"), Reports{kAck});
  EXPECT_EQ(f.link.ReceiveState(1).receivedCount, 7);
  EXPECT_EQ(f.link.ReceiveState(1).lastSequence, 5);
  EXPECT_TRUE(f.TakeMessages().empty());

  f.hid.Offer("/dev/A", {0x00, 0x06, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00});
  f.link.PollDevices();
  EXPECT_EQ(f.TakeMessages(),
            (Messages{{1, {0x6D, 0x0A, 0x01, 0x05, 0x05, 0x05, 0x01, 0x02, 0x03, 0x04}}}));
  EXPECT_EQ(f.hid.TakeWritten("/dev/A"), Reports{kAck});
  EXPECT_EQ(f.link.ReceiveState(1).receivedCount, 0);
  EXPECT_EQ(f.link.ReceiveState(1).lastSequence, 6);
}

TEST_F(Polling, LostAcknowledgementIsMadeGoodByTheRepeatedReport) {
  Attach({"A"});
  f.link.ReceiveState(1).lastSequence = 4;
  const Report first{0x00, 0x05, 0x6D, 0x0A, 0x01, 0x05, 0x05, 0x05, 0x01};
  f.hid.Offer("/dev/A", first);
  f.link.PollDevices();
  f.link.PollDevices();  // the box missed the acknowledgement and offers it again
  EXPECT_EQ(f.hid.TakeWritten("/dev/A"), (Reports{kAck, kAck}));
  EXPECT_EQ(f.link.ReceiveState(1).receivedCount, 7);

  f.hid.Offer("/dev/A", {0x00, 0x06, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00});
  f.link.PollDevices();
  EXPECT_EQ(f.TakeMessages().size(), 1u);
}

TEST_F(Polling, TheMessageIsHandedOnBeforeTheAcknowledgement) {
  f.hid.SetInterfaces({BoxInterface("A")});
  std::vector<Report> writtenAtHandOff;
  testing::LinkFixture<FakeHidBackend>* fixture = &f;
  DeviceLink link(
      f.hid, f.events, f.clock, f.selectedDevice,
      [&](int, Bytes) { writtenAtHandOff = fixture->hid.TakeWritten("/dev/A"); },
      [](std::string_view) {});
  link.DiscoverDevices();
  f.hid.Offer("/dev/A", {0, 1, 104, 3, 1, 0, 0, 0, 0});
  link.PollDevices();
  EXPECT_TRUE(writtenAtHandOff.empty());
  EXPECT_EQ(f.hid.TakeWritten("/dev/A"), Reports{kAck});
  link.CloseHandles();
}

TEST_F(Polling, FailedReadCountsAsAnEmptyReport) {
  Attach({"A"});
  f.hid.Offer("/dev/A", {0, 1, 104, 20, 1, 2, 3, 4, 5});
  f.link.PollDevices();
  f.hid.TakeWritten("/dev/A");
  ASSERT_EQ(f.link.ReceiveState(1).receivedCount, 7);

  f.hid.FailReads("/dev/A");
  f.link.PollDevices();
  EXPECT_EQ(f.link.ReceiveState(1).receivedCount, 0);
  EXPECT_EQ(f.link.ReceiveState(1).lastSequence, 1);
  EXPECT_TRUE(f.hid.TakeWritten("/dev/A").empty());
}

TEST_F(Polling, NoBoxNothingIsReadOrSent) {
  f.link.PollDevices();
  EXPECT_TRUE(f.hid.OpenPaths().empty());
  EXPECT_TRUE(f.shown.empty());
}

TEST_F(Polling, AFailureInOneSlotIsShownOnceAndTheNextSlotIsStillPolled) {
  Attach({"A", "B", "C"});
  f.hid.Offer("/dev/A", {0, 1, 104, 3, 1, 0, 0, 0, 0});
  f.hid.Offer("/dev/C", {0, 1, 104, 3, 3, 0, 0, 0, 0});
  f.hid.ThrowOnRead("/dev/B");

  f.link.PollDevices();
  EXPECT_EQ(f.shown, std::vector<std::string>{"Error Code: 3"});
  EXPECT_EQ(f.TakeMessages(), (Messages{{1, {104, 3, 1}}, {3, {104, 3, 3}}}));
  EXPECT_EQ(f.hid.Reads("/dev/C"), 1u);
}

}  // namespace
}  // namespace kestrune
