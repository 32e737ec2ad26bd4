// SPDX-License-Identifier: Apache-2.0
// A virtual box driven through the DLL as a host drives a USB one: events
// through GetNewAnswer and the getters, a command through GetFirmware_Ver.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/win32/HostDll.h"

namespace kestrune::win32test {
namespace {

class VirtualBox : public ::testing::Test {
 protected:
  void SetUp() override { DrainEvents(); }
  void Queue(const std::vector<unsigned char>& message) {
    ASSERT_EQ(KST_EXPORT(kst_sim_queue_message)(Box(), message.data(), message.size()), KST_OK);
  }
};

TEST_F(VirtualBox, ARingIsReadWithGetRing) {
  Queue({104, 4, 2, 1});
  auto next = KST_EXPORT(GetNewAnswer);
  ASSERT_TRUE(Eventually([&] { return next(0) == 6; }));
  std::int16_t device = -1, line = -1, third = -1;
  KST_EXPORT(GetRing)(&device, &line, &third);
  EXPECT_EQ(device, 1);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(third, 1);
}

TEST_F(VirtualBox, AnFskCallerIdIsReadWithGetCallerID) {
  // SDMF on line 3: date and time, then the number.
  std::vector<unsigned char> message = {108, 24, 3, 0x04, 19};
  for (char c : std::string("01021230") + "09121234567") message.push_back(c);
  Queue(message);
  std::int16_t device = -1, line = -1;
  unsigned char number[64] = {};
  auto getCallerId = KST_EXPORT(GetCallerID);
  // Each call takes the head of the queue; the record arrives after a few
  // poll passes.
  ASSERT_TRUE(Eventually([&] {
    getCallerId(&device, &line, number);
    return device != -1;
  }));
  EXPECT_EQ(device, 1);
  EXPECT_EQ(line, 3);
  EXPECT_EQ(std::memcmp(number, "09121234567", 11), 0);
}

TEST_F(VirtualBox, TheFirmwareCommandReadsTheBoxsReply) {
  const unsigned char reply[] = {180, 12, 0, 0, 7, 2, 0x14, 0x02, 0x09, 0x27, 0x00, 0x01};
  ASSERT_EQ(KST_EXPORT(kst_sim_set_reply)(Box(), 1, reply, sizeof reply), KST_OK);
  const std::size_t before = KST_EXPORT(kst_sim_commands)(Box(), nullptr, 0);
  kst_bstr serial = nullptr;
  KST_EXPORT(GetFirmware_Ver)(&serial);
  EXPECT_STREQ(reinterpret_cast<wchar_t*>(serial), L"ZQ_Cid7");
  SysFreeString(reinterpret_cast<BSTR>(serial));

  std::vector<unsigned char> commands(8 * (before + 1));
  ASSERT_EQ(KST_EXPORT(kst_sim_commands)(Box(), commands.data(), before + 1), before + 1);
  EXPECT_EQ(commands[8 * before], 1) << "the firmware command code";
}

}  // namespace
}  // namespace kestrune::win32test
