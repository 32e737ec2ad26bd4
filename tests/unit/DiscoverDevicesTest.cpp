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

const Bytes kConnect1 = {evDeviceConnect, 1, 1};
const Bytes kConnect2 = {evDeviceConnect, 2, 1};
const Bytes kDisconnect1 = {evDeviceDisconnect, 1, 1};
const Bytes kDisconnect2 = {evDeviceDisconnect, 2, 1};
using Records = std::vector<Bytes>;

class Discovery : public ::testing::Test {
 protected:
  void Attach(const std::vector<std::string>& identities) {
    std::vector<HidInterface> interfaces;
    for (const std::string& identity : identities) interfaces.push_back(BoxInterface(identity));
    f.hid.SetInterfaces(interfaces);
  }
  Records Pass() {
    f.link.DiscoverDevices();
    return f.TakeRecords();
  }
  // Which slots the poll pass reads: each box offers one message of its own.
  std::vector<std::pair<int, Bytes>> PolledSlots(const std::vector<std::string>& identities) {
    std::uint8_t tag = 0;
    for (const std::string& identity : identities) {
      f.hid.Offer("/dev/" + identity, Report{0, 1, 104, 3, ++tag});
    }
    for (int device = 1; device <= DeviceLink::kSlotCount; ++device) {
      f.link.ReceiveState(device) = {};
    }
    f.link.PollDevices();
    return f.TakeMessages();
  }

  testing::LinkFixture<FakeHidBackend> f;
};

TEST_F(Discovery, NoBoxQueuesNothing) {
  EXPECT_EQ(Pass(), Records{});
  EXPECT_EQ(f.link.DeviceCount(), 0);
}

TEST_F(Discovery, PluggedBoxTakesSlotOneAndIsAnnouncedOnce) {
  Attach({"A"});
  EXPECT_EQ(Pass(), Records{kConnect1});
  EXPECT_EQ(Pass(), Records{});
  EXPECT_EQ(f.link.DeviceCount(), 1);
}

TEST_F(Discovery, PulledBoxIsAnnouncedOnceAndTheIdentityTextsReadNotFound) {
  Attach({"A"});
  Pass();
  f.link.Identity().Store({u"ZQ_Cid1", u" Line:4", u"140209270001"});

  Attach({});
  EXPECT_EQ(Pass(), Records{kDisconnect1});
  EXPECT_EQ(f.link.Identity().Serial(), u"Not Found");
  EXPECT_EQ(f.link.Identity().Line(), u"Not Found");
  EXPECT_EQ(f.link.Identity().Version(), u"Not Found");
  EXPECT_EQ(Pass(), Records{});
  EXPECT_EQ(f.link.DeviceCount(), 0);

  Attach({"A-again"});
  EXPECT_EQ(Pass(), Records{kConnect1});
}

TEST_F(Discovery, PullingTheSecondOfTwoLeavesTheFirstAlone) {
  Attach({"A", "B"});
  EXPECT_EQ(Pass(), (Records{kConnect1, kConnect2}));
  Attach({"A"});
  EXPECT_EQ(Pass(), Records{kDisconnect2});
  EXPECT_EQ(Pass(), Records{});
}

TEST_F(Discovery, BothPulledAtOnceAreAnnouncedOnePerPassLowestFirst) {
  Attach({"A", "B"});
  Pass();
  Attach({});
  EXPECT_EQ(Pass(), Records{kDisconnect1});
  EXPECT_EQ(Pass(), Records{kDisconnect2});
  EXPECT_EQ(Pass(), Records{});
}

TEST_F(Discovery, PullingTheFirstOfTwoKeepsTheSecondInItsSlot) {
  Attach({"A", "B"});
  Pass();
  Attach({"B"});
  EXPECT_EQ(Pass(), Records{kDisconnect1});
  EXPECT_EQ(Pass(), Records{});
  EXPECT_EQ(f.link.DeviceCount(), 1);
  // Polled under its own number although it is the only box.
  EXPECT_EQ(PolledSlots({"B"}), (std::vector<std::pair<int, Bytes>>{{2, {104, 3, 1}}}));

  // The freed slot goes to the next new box.
  Attach({"C", "B"});
  EXPECT_EQ(Pass(), Records{kConnect1});
  EXPECT_EQ(f.link.DeviceCount(), 2);
  EXPECT_EQ(PolledSlots({"C", "B"}),
            (std::vector<std::pair<int, Bytes>>{{1, {104, 3, 1}}, {2, {104, 3, 2}}}));
}

TEST_F(Discovery, NewBoxListedBeforeKnownOnesTakesAFreeSlot) {
  Attach({"A"});
  Pass();
  Attach({"C", "A"});
  EXPECT_EQ(Pass(), Records{kConnect2});
  EXPECT_EQ(Pass(), Records{});
}

TEST_F(Discovery, NewBoxMetLastDefersTheRemovalToALaterPass) {
  Attach({"A", "B"});
  Pass();
  Attach({"B", "C"});
  EXPECT_EQ(Pass(), (Records{{evDeviceConnect, 3, 1}}));
  EXPECT_EQ(Pass(), Records{kDisconnect1});
}

TEST_F(Discovery, OtherDevicesAreNeverOpened) {
  HidInterface otherVendor = BoxInterface("keyboard");
  otherVendor.vendorId = 0x046D;
  HidInterface otherProduct = BoxInterface("sibling");
  otherProduct.productId = 0x0D26;
  f.hid.SetInterfaces({otherVendor, BoxInterface("A"), otherProduct});

  EXPECT_EQ(Pass(), Records{kConnect1});
  EXPECT_EQ(f.link.DeviceCount(), 1);
  EXPECT_EQ(f.hid.Opens("/dev/keyboard"), 0u);
  EXPECT_EQ(f.hid.Opens("/dev/sibling"), 0u);
}

TEST_F(Discovery, EveryPassRenewsAHandleAndClosesTheOldOne) {
  Attach({"A", "B"});
  Pass();
  Pass();
  EXPECT_EQ(f.hid.Opens("/dev/A"), 2u);
  EXPECT_EQ(f.hid.OpenPaths(), (std::multiset<std::string>{"/dev/A", "/dev/B"}));

  Attach({"B"});
  Pass();
  EXPECT_EQ(f.hid.OpenPaths(), std::multiset<std::string>{"/dev/B"}) << "closed on its removal";

  f.link.CloseHandles();
  EXPECT_TRUE(f.hid.OpenPaths().empty());
  EXPECT_FALSE(f.hid.UsedAfterClose());
}

TEST_F(Discovery, ABoxThatCannotBeOpenedIsNotFound) {
  Attach({"A", "B"});
  f.hid.FailOpen("/dev/B");
  EXPECT_EQ(Pass(), Records{kConnect1});
  EXPECT_EQ(f.link.DeviceCount(), 1);
}

TEST_F(Discovery, AnInterfaceWithoutIdentityIsSkipped) {
  f.hid.SetInterfaces({BoxInterface("")});
  EXPECT_EQ(Pass(), Records{});
  EXPECT_EQ(f.link.DeviceCount(), 0);
}

TEST_F(Discovery, FailedListingShowsTheBareErrorNumberAndFindsNothing) {
  Attach({"A"});
  Pass();
  f.hid.FailEnumeration(1450);
  EXPECT_EQ(Pass(), Records{}) << "no removal is looked for";
  EXPECT_EQ(f.shown, std::vector<std::string>{"1450"});
  EXPECT_EQ(f.link.DeviceCount(), 0);
  EXPECT_TRUE(PolledSlots({"A"}).empty());

  Attach({"A"});
  EXPECT_EQ(Pass(), Records{}) << "the box kept its slot";
  EXPECT_EQ(f.link.DeviceCount(), 1);
}

TEST_F(Discovery, NoticesOfTheListingAreShown) {
  f.hid.SetNotices({"300"});
  Pass();
  EXPECT_EQ(f.shown, std::vector<std::string>{"300"});
}

TEST_F(Discovery, RecordsAreQueuedEvenOverTheCap) {
  for (std::size_t i = 0; i < EventStore::kCap; ++i) f.events.AppendEvent({evRing, 1, 1, 1});
  Attach({"A"});
  f.link.DiscoverDevices();
  EXPECT_EQ(f.events.QueuedEvents(), EventStore::kCap + 1);
}

TEST_F(Discovery, A101stBoxWaitsForAFreeSlotWithoutAHandle) {
  std::vector<std::string> identities;
  for (int i = 1; i <= 101; ++i) identities.push_back("box" + std::to_string(i));
  Attach(identities);
  EXPECT_EQ(Pass().size(), 100u);
  EXPECT_EQ(f.link.DeviceCount(), 100);
  EXPECT_EQ(f.hid.Opens("/dev/box101"), 0u);

  identities.erase(identities.begin() + 6);  // box7, in slot 7
  Attach(identities);
  EXPECT_EQ(Pass(), (Records{{evDeviceDisconnect, 7, 1}}));
  EXPECT_EQ(Pass(), (Records{{evDeviceConnect, 7, 1}}));
  EXPECT_EQ(f.link.DeviceCount(), 100);
}

}  // namespace
}  // namespace kestrune
