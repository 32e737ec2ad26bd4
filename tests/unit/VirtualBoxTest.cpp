// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "Kestrune/platform/sim/SimHidBackend.h"
#include "Kestrune/platform/sim/VirtualBox.h"

namespace kestrune {
namespace {

using Report = VirtualBox::Report;
using Bytes = VirtualBox::Message;
const Report kVirtualBoxAck{};

TEST(VirtualBox, CutsMessagesIntoNumberedReportsOfferedUntilAcknowledged) {
  VirtualBox box(1, "box");
  EXPECT_EQ(box.CurrentReport(), kVirtualBoxAck) << "nothing to send";
  const Bytes message = {0x6D, 0x0A, 0x01, 0x05, 0x05, 0x05, 0x01, 0x02, 0x03, 0x04};
  box.QueueMessage(message);
  box.QueueMessage(Bytes{104, 3, 1});

  const Report first{0, 1, 0x6D, 0x0A, 0x01, 0x05, 0x05, 0x05, 0x01};
  EXPECT_EQ(box.CurrentReport(), first);
  EXPECT_EQ(box.CurrentReport(), first);
  box.Write(kVirtualBoxAck);
  EXPECT_EQ(box.CurrentReport(), (Report{0, 2, 0x02, 0x03, 0x04}));
  box.Write(kVirtualBoxAck);
  EXPECT_EQ(box.CurrentReport(), (Report{0, 3, 104, 3, 1}));
  box.Write(kVirtualBoxAck);
  EXPECT_EQ(box.CurrentReport(), kVirtualBoxAck);
  EXPECT_TRUE(box.Commands().empty()) << "acknowledgements are not commands";
}

TEST(VirtualBox, NumbersRunTo255AndStartAgainAtOne) {
  VirtualBox box(1, "box");
  for (int i = 0; i < 256; ++i) box.QueueMessage(Bytes{104, 3, 1});
  for (int i = 0; i < 254; ++i) box.Write(kVirtualBoxAck);
  EXPECT_EQ(box.CurrentReport()[1], 255);
  box.Write(kVirtualBoxAck);
  EXPECT_EQ(box.CurrentReport()[1], 1);
}

TEST(VirtualBox, RawReportIsOfferedUntilAcknowledgedThenTheStreamResumes) {
  VirtualBox box(1, "box");
  box.QueueMessage(Bytes{104, 3, 1});
  const Report raw{0, 9, 1, 2, 3, 4, 5, 6, 7};
  box.OfferReport(raw);
  EXPECT_EQ(box.CurrentReport(), raw);
  box.Write(kVirtualBoxAck);
  EXPECT_EQ(box.CurrentReport(), (Report{0, 1, 104, 3, 1}));
}

TEST(VirtualBox, KeepsCommandsAndAnswersThem) {
  VirtualBox box(1, "box");
  box.Write(Report{0, 6});
  EXPECT_EQ(box.Commands(), std::vector<VirtualBox::Command>{VirtualBox::Command{6}});
  EXPECT_EQ(box.CurrentReport(), (Report{0, 1, 182, 3, 1}));
}

TEST(VirtualBox, ToldRepliesReplaceTheDefaultAndAnEmptyOneKeepsItSilent) {
  VirtualBox box(1, "box");
  box.SetReply(8, {183, 2});
  box.Write(Report{0, 8});
  EXPECT_EQ(box.CurrentReport(), (Report{0, 1, 183, 2}));
  box.Write(kVirtualBoxAck);
  box.SetReply(8, {});
  box.Write(Report{0, 8});
  EXPECT_EQ(box.CurrentReport(), kVirtualBoxAck);
  EXPECT_EQ(box.Commands().size(), 2u);
}

TEST(SimHidBackend, ListsAttachedBoxesInPlugOrderAndFailsReadsOfPulledOnes) {
  SimHidBackend sim;
  const int first = sim.Plug("one");
  const int second = sim.Plug("");
  EXPECT_EQ(sim.Plug("one"), 0) << "identities of attached boxes are unique";

  const HidBackend::Enumeration enumeration = sim.Enumerate();
  ASSERT_TRUE(enumeration.interfaces);
  const std::vector<HidInterface>& listing = *enumeration.interfaces;
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].identity, "one");
  EXPECT_EQ(listing[0].vendorId, 0x16D0);
  EXPECT_EQ(listing[0].productId, 0x0D25);
  EXPECT_FALSE(listing[1].identity.empty());

  const HidHandle handle = sim.Open(listing[1].path);
  ASSERT_NE(handle, 0u);
  std::uint8_t report[kFeatureReportSize];
  EXPECT_TRUE(sim.GetFeature(handle, report));
  EXPECT_TRUE(sim.Unplug(second));
  EXPECT_FALSE(sim.GetFeature(handle, report));
  EXPECT_FALSE(sim.Unplug(second));
  EXPECT_EQ(sim.Open(listing[1].path), 0u);
  sim.Close(handle);
  EXPECT_TRUE(sim.Commands(first));
}

}  // namespace
}  // namespace kestrune
