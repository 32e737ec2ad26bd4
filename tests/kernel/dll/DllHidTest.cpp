// SPDX-License-Identifier: Apache-2.0
// DllKestrune.dll on its SetupAPI / hid.dll backend against uhid boxes, through
// Wine's HID stack (winebus on udev and hidraw) and the Linux kernel's, in the
// kernel suite's guest (tests/kernel/run-dll). Every export is called stdcall
// with the stack checked (DllCalls.h).
//
//   dll_kernel_tests.exe [gtest flags] BOX-A-PIPE BOX-B-PIPE
//
// The pipes are the step inputs of two box programs (BoxSteps.h), as Windows
// paths. Box A is plugged in and announced before each test and pulled out
// after it; box B only where a test plugs it.
#include <gtest/gtest.h>
#include <kestrune/kestrune.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/kernel/dll/BoxSteps.h"
#include "tests/kernel/dll/DllCalls.h"
#include "tests/kernel/dll/FeatureTiming.h"

namespace kestrune::dllkernel {
namespace {

BoxSteps boxA;
BoxSteps boxB;

std::string Text(const std::uint8_t* number) { return reinterpret_cast<const char*>(number); }

struct Connect {
  std::int16_t device = -1, second = -1, third = -1;
};
Connect TakeConnect() {
  Connect c;
  Call("GetDeviceConnect", {Slot(&c.device), Slot(&c.second), Slot(&c.third)});
  return c;
}
std::int16_t TakeDisconnect() {
  std::int16_t device = -1;
  Call("GetDeviceDisConnect", {Slot(&device)});
  return device;
}
int DevCount() { return static_cast<std::int32_t>(Call("Dev_Count")); }

class DllKernelHid : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(PlugA()); }
  void TearDown() override { UnplugA(); }

  static void PlugA() {
    ASSERT_TRUE(boxA.Step("plug A"));
    ASSERT_EQ(NextAnswer(), KST_EV_DEVICE_CONNECT);
    const Connect c = TakeConnect();
    EXPECT_EQ(c.device, 1);
    EXPECT_EQ(c.second, 0);
    EXPECT_EQ(c.third, 0);
    EXPECT_EQ(DevCount(), 1);
  }
  // others: boxes that stay attached.
  static void UnplugA(int others = 0) {
    ASSERT_TRUE(boxA.Step("unplug A"));
    ASSERT_EQ(NextAnswer(), KST_EV_DEVICE_DISCONNECT);
    EXPECT_EQ(TakeDisconnect(), 1);
    EXPECT_EQ(DevCount(), others);
  }
};

TEST_F(DllKernelHid, ARingIsReadWithGetRing) {
  ASSERT_TRUE(boxA.Step("ring A 2 3"));
  ASSERT_EQ(NextAnswer(), KST_EV_RING);
  std::int16_t device = 0, line = 0, third = 0;
  Call("GetRing", {Slot(&device), Slot(&line), Slot(&third)});
  EXPECT_EQ(device, 1);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(third, 3);
}

struct CallerIdCase {
  const char* name;
  const char* step;
  const char* getter;
  int line;
  const char* number;
};

class CallerIdThroughTheBox : public DllKernelHid,
                              public ::testing::WithParamInterface<CallerIdCase> {};

TEST_P(CallerIdThroughTheBox, ArrivesWithItsLineAndNumber) {
  const CallerIdCase& c = GetParam();
  ASSERT_TRUE(boxA.Step(c.step));
  ASSERT_EQ(NextAnswer(), KST_EV_CALLER_ID);
  std::int16_t device = 0, line = 0;
  std::uint8_t number[128] = {};
  // Either getter takes the record off the queue, so one is called.
  Call(c.getter, {Slot(&device), Slot(&line), Slot(number)});
  EXPECT_EQ(device, 1);
  EXPECT_EQ(line, c.line);
  EXPECT_EQ(Text(number), c.number);
}

INSTANTIATE_TEST_SUITE_P(
    FskAndDtmf, CallerIdThroughTheBox,
    ::testing::Values(CallerIdCase{"FskMdmfAsReceived",
                                   "callerid A 1 mdmf number=0211234567 name=Ali date=12131530",
                                   "GetCallerID", 1, "0211234567"},
                      CallerIdCase{"FskSdmfStandard",
                                   "callerid A 2 sdmf 00982188776655 date=01021230",
                                   "GetCallerIDStandard", 2, "88776655"},
                      CallerIdCase{"DtmfAsReceived", "callerid A 3 dtmf 0211234567", "GetCallerID",
                                   3, "0211234567"},
                      CallerIdCase{"DtmfStandardMobile", "callerid A 4 dtmf 09121234567",
                                   "GetCallerIDStandard", 4, "09121234567"}),
    [](const ::testing::TestParamInfo<CallerIdCase>& info) { return info.param.name; });

TEST_F(DllKernelHid, ADialledNumberIsReadWithGetDialNumber) {
  ASSERT_TRUE(boxA.Step("dial A 4 09123456789"));
  ASSERT_EQ(NextAnswer(), KST_EV_DIAL_NUMBER);
  std::int16_t device = 0, line = 0;
  std::uint8_t number[128] = {};
  Call("GetDialNumber", {Slot(&device), Slot(&line), Slot(number)});
  EXPECT_EQ(device, 1);
  EXPECT_EQ(line, 4);
  EXPECT_EQ(Text(number), "09123456789");
}

TEST_F(DllKernelHid, CommandsReachTheBoxAndItsRepliesComeBack) {
  EXPECT_EQ(WideResult("GetFirmware_Ver"), L"ZQ_Cid1");
  EXPECT_EQ(WideResult("Get_Line_NO"), L" Line:4");

  std::string settings(48, '\0');
  for (std::size_t i = 0; i < settings.size(); ++i) settings[i] = static_cast<char>(0x30 + i);
  const std::uint32_t written = Call("kst_ansi_new", {Slot(settings.data()), 48});
  ASSERT_NE(written, 0u);
  EXPECT_EQ(Call("Set_Setting", {written}) & 0xFF, 1u);
  Call("kst_ansi_release", {written});

  char* read = nullptr;
  EXPECT_EQ(Call("Get_Setting", {Slot(&read)}), Slot(&read));
  ASSERT_NE(read, nullptr);
  const std::uint32_t length = Call("kst_ansi_len", {Slot(read)});
  EXPECT_EQ(std::string(read, length), settings);
  Call("kst_ansi_release", {Slot(read)});
}

TEST_F(DllKernelHid, TwoBoxesKeepTheirSlots) {
  ASSERT_TRUE(boxB.Step("plug B"));
  ASSERT_EQ(NextAnswer(), KST_EV_DEVICE_CONNECT);
  EXPECT_EQ(TakeConnect().device, 2);
  EXPECT_EQ(DevCount(), 2);

  // Each box's events carry its own slot.
  std::int16_t device = 0, line = 0, third = 0;
  ASSERT_TRUE(boxB.Step("ring B 1"));
  ASSERT_EQ(NextAnswer(), KST_EV_RING);
  Call("GetRing", {Slot(&device), Slot(&line), Slot(&third)});
  EXPECT_EQ(device, 2);
  ASSERT_TRUE(boxA.Step("ring A 1"));
  ASSERT_EQ(NextAnswer(), KST_EV_RING);
  Call("GetRing", {Slot(&device), Slot(&line), Slot(&third)});
  EXPECT_EQ(device, 1);

  // Box A leaves and comes back: B stays in slot 2, A takes slot 1 again.
  ASSERT_NO_FATAL_FAILURE(UnplugA(1));
  ASSERT_TRUE(boxB.Step("ring B 1"));
  ASSERT_EQ(NextAnswer(), KST_EV_RING);
  Call("GetRing", {Slot(&device), Slot(&line), Slot(&third)});
  EXPECT_EQ(device, 2);
  ASSERT_TRUE(boxA.Step("plug A"));
  ASSERT_EQ(NextAnswer(), KST_EV_DEVICE_CONNECT);
  EXPECT_EQ(TakeConnect().device, 1);
  EXPECT_EQ(DevCount(), 2);

  ASSERT_TRUE(boxB.Step("unplug B"));
  ASSERT_EQ(NextAnswer(), KST_EV_DEVICE_DISCONNECT);
  EXPECT_EQ(TakeDisconnect(), 2);
  EXPECT_EQ(DevCount(), 1);
}

TEST_F(DllKernelHid, ABoxPulledOutAndPluggedInAgainIsAnnouncedEachTime) {
  ASSERT_NO_FATAL_FAILURE(UnplugA());
  ASSERT_NO_FATAL_FAILURE(PlugA());
  ASSERT_TRUE(boxA.Step("ring A 1"));
  EXPECT_EQ(NextAnswer(), KST_EV_RING) << "the box is served again after re-plugging";
}

// The box sends 7 bytes of a message each 40 ms poll, so this caller ID (over
// 40 bytes) is still on its way when the box goes 150 ms later. What had
// arrived is dropped: no record for it, and the box, plugged in again, is read
// from the start of its next message.
TEST_F(DllKernelHid, ABoxPulledMidMessageLeavesNoRecordBehind) {
  ASSERT_TRUE(boxA.Step("callerid A 1 mdmf number=02188776655 name=\"Sara Ahmadi\" date=12131530"));
  ASSERT_TRUE(boxA.Step("wait 150ms"));
  ASSERT_NO_FATAL_FAILURE(UnplugA());
  EXPECT_EQ(AnswerNow(), 0) << "nothing after the disconnect record";

  ASSERT_NO_FATAL_FAILURE(PlugA());
  ASSERT_TRUE(boxA.Step("callerid A 2 dtmf 0211234567"));
  ASSERT_EQ(NextAnswer(), KST_EV_CALLER_ID);
  std::int16_t device = 0, line = 0;
  std::uint8_t number[128] = {};
  Call("GetCallerID", {Slot(&device), Slot(&line), Slot(number)});
  EXPECT_EQ(line, 2);
  EXPECT_EQ(Text(number), "0211234567");
}

// Not checks of speed: the times are printed for the record.
TEST_F(DllKernelHid, FeatureReportsRoundTripThroughWinesHidStack) {
  constexpr int kReads = 200;
  const FeatureTiming timing = TimeFeatureReads(kReads);
  ASSERT_TRUE(timing.error.empty()) << timing.error;
  std::printf(
      "HidD_GetFeature round trip: mean %.1f us, median %.1f us, min %.1f us, max %.1f us (%d "
      "reads)\n",
      timing.meanUs, timing.medianUs, timing.minUs, timing.maxUs, kReads);
}

TEST_F(DllKernelHid, EventLatencyFromTheBoxToGetNewAnswer) {
  constexpr int kEvents = 25;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> ms;
  for (int i = 0; i < kEvents; ++i) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    ASSERT_TRUE(boxA.Step("ring A 1"));
    const int code = NextAnswer();
    QueryPerformanceCounter(&end);
    ASSERT_EQ(code, KST_EV_RING);
    ms.push_back(1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                 static_cast<double>(frequency.QuadPart));
    // Spread the steps over the poll period.
    Sleep(7 * (i % 6));
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double m : ms) sum += m;
  std::printf(
      "event latency, box step to GetNewAnswer: mean %.1f ms, median %.1f ms, max %.1f ms (%d "
      "rings)\n",
      sum / kEvents, ms[kEvents / 2], ms.back(), kEvents);
}

}  // namespace
}  // namespace kestrune::dllkernel

int main(int argc, char** argv) {
  using namespace kestrune::dllkernel;
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: dll_kernel_tests.exe [gtest flags] BOX-A-PIPE BOX-B-PIPE\n");
    return 2;
  }
  if (!boxA.Open(argv[1]) || !boxB.Open(argv[2])) {
    std::fprintf(stderr, "cannot open the boxes' step pipes (error %lu)\n", GetLastError());
    return 2;
  }
  if (!LoadDll()) {
    std::fprintf(stderr, "LoadLibrary(DllKestrune.dll) failed: %lu\n", GetLastError());
    return 2;
  }
  return RUN_ALL_TESTS();
}
