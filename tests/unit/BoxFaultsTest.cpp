// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kestrune/device/DeviceCommands.h"
#include "Kestrune/platform/sim/SimHidBackend.h"
#include "tests/support/LinkFixture.h"

namespace kestrune {
namespace {

using Messages = std::vector<std::pair<int, Bytes>>;

// Virtual boxes pulled out and plugged in between the worker's passes.
class BoxFaults : public ::testing::Test {
 protected:
  int PlugAndDiscover(const std::string& identity) {
    int box = f.hid.Plug(identity);
    f.link.DiscoverDevices();
    return box;
  }
  void UnplugAndDiscover(int box) {
    f.hid.Unplug(box);
    f.link.DiscoverDevices();
  }
  void Poll(int passes) {
    for (int pass = 0; pass < passes; ++pass) f.link.PollDevices();
  }

  testing::LinkFixture<SimHidBackend> f;
};

// How many reports of a 30-byte message the first box delivered before it was
// pulled out.
class PulledMidMessage : public BoxFaults, public ::testing::WithParamInterface<int> {};

TEST_P(PulledMidMessage, TheNextBoxInTheSlotDeliversItsOwnMessagesWhole) {
  int first = PlugAndDiscover("A");
  Bytes longMessage(30, 0x11);
  longMessage[0] = 104;
  longMessage[1] = 30;
  f.hid.QueueMessage(first, longMessage);
  Poll(GetParam());
  UnplugAndDiscover(first);
  f.TakeMessages();

  int second = PlugAndDiscover("B");
  ASSERT_EQ(f.link.AttachedBoxes().at(0).device, 1);
  const Bytes ring{104, 4, 2, 1};
  f.hid.QueueMessage(second, ring);
  f.hid.QueueMessage(second, ring);
  Poll(6);
  EXPECT_EQ(f.TakeMessages(), (Messages{{1, ring}, {1, ring}}));
}

INSTANTIATE_TEST_SUITE_P(BoxFaults, PulledMidMessage, ::testing::Values(1, 2, 3));

TEST_F(BoxFaults, BoxPulledDuringACommandGivesNoReplyAndNotFoundTexts) {
  int box = PlugAndDiscover("A");
  f.link.Identity().Store({u"serial", u"line", u"version"});
  f.hid.SetReply(box, 1, {});
  bool pulled = false;
  f.clock.OnWait(41, [&] {
    if (!pulled) UnplugAndDiscover(box);
    pulled = true;
    f.link.PollDevices();
  });
  EXPECT_EQ(QueryFirmware(f.link), std::nullopt);
  EXPECT_EQ(f.link.Identity().Serial(), u"Not Found");
  EXPECT_EQ(f.link.DeviceCount(), 0);
}

}  // namespace
}  // namespace kestrune
