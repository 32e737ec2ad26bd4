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

namespace {

// Waits (in real time, bounded) until done() holds.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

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

}  // namespace
