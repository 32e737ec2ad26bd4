// SPDX-License-Identifier: Apache-2.0
// A host's view of a virtual box through the classic exports, with the
// library's real worker thread. The virtual boxes must be enabled before the
// library starts, so this suite runs in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DllKestrune/ClassicExports.h"
#include "tests/support/Eventually.h"

namespace {

using kestrune::testing::Eventually;

std::u16string Take(kst_bstr& text) {
  std::u16string read(reinterpret_cast<const char16_t*>(text), kst_bstr_len(text));
  kst_bstr_free(text);
  text = nullptr;
  return read;
}

TEST(VirtualBoxExports, ABoxIsSeenThroughTheClassicExports) {
  ASSERT_EQ(kst_sim_enable(), KST_OK);
  const int box = kst_sim_plug("usb-3-1:1.0");
  ASSERT_GT(box, 0);
  EXPECT_EQ(kst_sim_plug("usb-3-1:1.0"), KST_EINVAL);

  ASSERT_TRUE(Eventually([] { return Dev_Count() == 1; }));
  EXPECT_EQ(kst_sim_enable(), KST_OK) << "already enabled";
  ASSERT_TRUE(Eventually([] { return GetNewAnswer(0) == 9; }));

  // A message the box queues travels through the poll pass; a command reply
  // is one that the host can see.
  const unsigned char reply[] = {180, 12, 0, 0, 7, 2, 0x14, 0x02, 0x09, 0x27, 0x00, 0x01};
  ASSERT_EQ(kst_sim_set_reply(box, 1, reply, sizeof reply), KST_OK);
  kst_bstr text = nullptr;
  GetFirmware_Ver(&text);
  EXPECT_EQ(Take(text), u"ZQ_Cid7");
  Get_Line_NO(&text);
  EXPECT_EQ(Take(text), u" Line:2");
  GetVerDevice(&text);
  EXPECT_EQ(Take(text), u"140209270001");

  EXPECT_EQ(SetDeviceNumber(300), 1);
  EXPECT_EQ(GetDeviceNumber(), 44);
  std::vector<unsigned char> commands(3 * 8);
  ASSERT_EQ(kst_sim_commands(box, commands.data(), 3), 3u);
  EXPECT_EQ(std::vector<unsigned char>(commands.begin() + 8, commands.begin() + 16),
            (std::vector<unsigned char>{7, 44, 0, 0, 0, 0, 0, 0}));

  char* settings = nullptr;
  Get_Setting(&settings);
  EXPECT_EQ(kst_ansi_len(settings), 48u);
  kst_ansi_release(settings);

  ASSERT_EQ(kst_sim_unplug(box), KST_OK);
  EXPECT_EQ(kst_sim_unplug(box), KST_EINVAL);
  ASSERT_TRUE(Eventually([] { return GetNewAnswer(0) == 10; }));
  EXPECT_EQ(Dev_Count(), 0);
  Get_Line_NO(&text);
  EXPECT_EQ(Take(text), u"Not Found");
}

// Plugs a virtual box and waits until the library has announced it.
int PlugAndSeeConnect(const char* identity) {
  EXPECT_EQ(kst_sim_enable(), KST_OK);
  const int box = kst_sim_plug(identity);
  kst_event ev;
  EXPECT_EQ(kst_wait_event(&ev, 20000), KST_OK);
  EXPECT_EQ(ev.code, KST_EV_DEVICE_CONNECT);
  return box;
}

void Queue(int box, std::vector<unsigned char> message) {
  ASSERT_EQ(kst_sim_queue_message(box, message.data(), message.size()), KST_OK);
}

TEST(VirtualBoxExports, ACallReachesTheHostThroughGetNewAnswerAndTheGetters) {
  const int box = PlugAndSeeConnect("usb-call");
  Queue(box, {104, 4, 2, 1});  // ring on line 2
  // DTMF caller ID "0211234567" on line 2.
  Queue(box, {107, 13, 2, 10, 2, 1, 1, 2, 3, 4, 5, 6, 7});
  Queue(box, {103, 3, 2});  // hook off

  std::int16_t device = 0, line = 0, third = 0;
  ASSERT_TRUE(Eventually([] { return GetNewAnswer(0) == 6; }));
  GetRing(&device, &line, &third);
  EXPECT_EQ(device, 1);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(third, 1);

  ASSERT_TRUE(Eventually([] { return GetNewAnswer(0) == 2; }));
  std::uint8_t number[128] = {};
  GetCallerIDStandard(&device, &line, number);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(number)), "11234567");

  ASSERT_TRUE(Eventually([] { return GetNewAnswer(0) == 4; }));
  device = line = 0;
  GetHockOff(&device, &line);
  EXPECT_EQ(device, 1);
  EXPECT_EQ(line, 2);
}

TEST(VirtualBoxExports, WaitEventWakesOnAnEventAndTimesOutWithoutOne) {
  kst_event ev;
  EXPECT_EQ(kst_wait_event(nullptr, 0), KST_EINVAL);
  const int box = PlugAndSeeConnect("usb-wait");
  EXPECT_EQ(kst_wait_event(&ev, 100), KST_ETIMEDOUT);

  // FSK caller ID in the multiple-data-message format: date, number, name.
  std::vector<unsigned char> data = {0x80, 27, 1, 8, '1', '2', '1', '3', '1', '5', '3', '0',
                                     2, 10, '0', '2', '1', '1', '2', '3', '4', '5', '6', '7',
                                     7, 3, 'A', 'l', 'i'};
  unsigned sum = 0;
  for (unsigned char b : data) sum += b;
  data.push_back(static_cast<unsigned char>(-sum));
  std::vector<unsigned char> message = {108, static_cast<unsigned char>(data.size() + 3), 1};
  message.insert(message.end(), data.begin(), data.end());
  Queue(box, message);

  ASSERT_EQ(kst_wait_event(&ev, 20000), KST_OK);
  EXPECT_EQ(ev.code, KST_EV_CALLER_ID);
  EXPECT_EQ(ev.device, 1);
  EXPECT_EQ(ev.line, 1);
  EXPECT_STREQ(ev.number, "0211234567");
  EXPECT_STREQ(ev.number_standard, "11234567");
  EXPECT_STREQ(ev.name, "Ali");
  EXPECT_EQ(ev.has_date, 1);
  EXPECT_EQ(ev.month, 12);
  EXPECT_EQ(ev.minute, 30);
  EXPECT_EQ(ev.checksum, KST_CHECKSUM_VALID);
  EXPECT_EQ(ev.raw[0], KST_EV_CALLER_ID);
  EXPECT_EQ(ev.origin, KST_ORIGIN_VIRTUAL_BOX);
  EXPECT_EQ(GetNewAnswer(0), 0) << "the wait took the caller-ID record";
}

TEST(VirtualBoxExports, ModernCommandsReportWhyTheyFailed) {
  const int box = PlugAndSeeConnect("usb-commands");
  kst_device devices[4];
  ASSERT_EQ(kst_devices(devices, 4), 1);
  EXPECT_EQ(devices[0].number, 1);
  EXPECT_STREQ(devices[0].identity, "usb-commands");
  EXPECT_EQ(kst_select(0), KST_EINVAL);
  EXPECT_EQ(kst_select(1), KST_OK);

  kst_firmware_info info;
  ASSERT_EQ(kst_firmware(&info), KST_OK);
  EXPECT_EQ(std::string(info.serial).rfind("ZQ_Cid", 0), 0u);

  ASSERT_EQ(kst_sim_set_reply(box, 1, nullptr, 0), KST_OK);  // silent from now on
  EXPECT_EQ(kst_firmware(&info), KST_ETIMEDOUT);

  const unsigned char refused[] = {183, 2};
  ASSERT_EQ(kst_sim_set_reply(box, 5, refused, sizeof refused), KST_OK);
  const unsigned char settings[48] = {1, 2, 3};
  EXPECT_EQ(kst_settings_set(settings, sizeof settings, 0), KST_EREFUSED);
  const std::size_t sent = kst_sim_commands(box, nullptr, 0);
  EXPECT_EQ(kst_settings_set(settings, 0, 0), KST_EINVAL) << "no bytes are no settings";
  EXPECT_EQ(kst_sim_commands(box, nullptr, 0), sent) << "and nothing was sent for them";
  unsigned char small[4];
  EXPECT_EQ(kst_settings_get(small, sizeof small), KST_ENOSPC);
  EXPECT_EQ(kst_set_device_number(256), KST_EINVAL);
}

TEST(VirtualBoxExports, ScenariosPlayOnVirtualBoxesAndReportTheirErrors) {
  ASSERT_EQ(kst_sim_enable(), KST_OK);
  char error[128];
  const std::string bad = "plug A\nring A 1 2 3\n";
  EXPECT_EQ(kst_sim_play(bad.data(), bad.size(), "calls.txt", error, sizeof error), KST_EINVAL);
  EXPECT_STREQ(error, "calls.txt:2: usage: ring BOX LINE [COUNT]");

  const std::string good = "plug A\nwait 300ms\nring A 3\n";
  ASSERT_EQ(kst_sim_play(good.data(), good.size(), "calls.txt", error, sizeof error), KST_OK);
  kst_event ev;
  ASSERT_EQ(kst_wait_event(&ev, 20000), KST_OK);
  EXPECT_EQ(ev.code, KST_EV_DEVICE_CONNECT);
  ASSERT_EQ(kst_wait_event(&ev, 20000), KST_OK);
  EXPECT_EQ(ev.code, KST_EV_RING);
  EXPECT_EQ(ev.line, 3);
}

// The demo plays again and again: a repeating scenario starts over, its box
// left attached rather than plugged in a second time.
TEST(VirtualBoxExports, ARepeatingScenarioPlaysAgainWithItsBoxStillAttached) {
  ASSERT_EQ(kst_sim_enable(), KST_OK);
  const std::string repeating = "plug A\nwait 300ms\nring A 2\nwait 100ms\nrepeat\n";
  ASSERT_EQ(kst_sim_play(repeating.data(), repeating.size(), "demo.txt", nullptr, 0), KST_OK);
  kst_event ev;
  ASSERT_EQ(kst_wait_event(&ev, 20000), KST_OK);
  EXPECT_EQ(ev.code, KST_EV_DEVICE_CONNECT);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(kst_wait_event(&ev, 20000), KST_OK) << "round " << round;
    EXPECT_EQ(ev.code, KST_EV_RING) << "round " << round;
    EXPECT_EQ(ev.line, 2);
  }
}

}  // namespace
