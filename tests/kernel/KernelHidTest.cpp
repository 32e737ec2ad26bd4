// SPDX-License-Identifier: Apache-2.0
// The library on its hidapi backend against a uhid box, through the kernel's
// HID stack: hidraw nodes, feature reports, plugging and unplugging. Runs in a
// guest (tests/kernel/run) where /dev/uhid exists; the box is a child process
// fed scenario steps on its standard input.
#include <gtest/gtest.h>
#include <hidapi.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "DllKestrune/ClassicExports.h"

extern char** environ;

namespace {

// The uhid box program, driven line by line.
class BoxProcess : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char* argv[] = {const_cast<char*>(KESTRUNE_UHID_BOX_PATH), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    input_ = fds[1];
  }
  void TearDown() override {
    ::close(input_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the uhid box failed";
  }
  static void Step(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

 private:
  pid_t pid_ = 0;
  static inline int input_ = -1;
};

// The next event code GetNewAnswer reports, waiting for one (bounded; the
// guest runs under emulation), or 0.
int NextAnswer() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const int code = GetNewAnswer(0)) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

std::u16string Take(kst_bstr& text) {
  std::u16string read(reinterpret_cast<const char16_t*>(text), kst_bstr_len(text));
  kst_bstr_free(text);
  text = nullptr;
  return read;
}

std::string Text(const std::uint8_t* number) { return reinterpret_cast<const char*>(number); }

// Each test starts with the box plugged in and announced, and ends by pulling
// it out and seeing it go.
class KernelHid : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(PlugAndSeeConnect()); }
  void TearDown() override { UnplugAndSeeDisconnect(); }

  static void PlugAndSeeConnect() {
    BoxProcess::Step("plug A");
    ASSERT_EQ(NextAnswer(), KST_EV_DEVICE_CONNECT);
    std::int16_t device = 0, second = -1, third = -1;
    GetDeviceConnect(&device, &second, &third);
    EXPECT_EQ(device, 1);
    EXPECT_EQ(Dev_Count(), 1);
  }
  static void UnplugAndSeeDisconnect() {
    BoxProcess::Step("unplug A");
    ASSERT_EQ(NextAnswer(), KST_EV_DEVICE_DISCONNECT);
    std::int16_t device = 0;
    GetDeviceDisConnect(&device);
    EXPECT_EQ(device, 1);
    EXPECT_EQ(Dev_Count(), 0);
  }
};

TEST_F(KernelHid, CallEventsArriveWithTheirDetails) {
  std::int16_t device = 0, line = 0, third = 0;
  BoxProcess::Step("ring A 2 3");
  ASSERT_EQ(NextAnswer(), KST_EV_RING);
  GetRing(&device, &line, &third);
  EXPECT_EQ(device, 1);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(third, 3);

  BoxProcess::Step("callerid A 1 mdmf number=0211234567 name=Ali date=12131530");
  ASSERT_EQ(NextAnswer(), KST_EV_CALLER_ID);
  std::uint8_t number[128] = {};
  device = line = 0;
  // The caller-ID getters take the record off the queue, so one is called.
  GetCallerID(&device, &line, number);
  EXPECT_EQ(device, 1);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(Text(number), "0211234567");

  BoxProcess::Step("dial A 4 09123456789");
  ASSERT_EQ(NextAnswer(), KST_EV_DIAL_NUMBER);
  device = line = 0;
  GetDialNumber(&device, &line, number);
  EXPECT_EQ(device, 1);
  EXPECT_EQ(line, 4);
  EXPECT_EQ(Text(number), "09123456789");
}

TEST_F(KernelHid, CommandsReachTheBoxAndItsRepliesComeBack) {
  kst_bstr text = nullptr;
  GetFirmware_Ver(&text);
  EXPECT_EQ(Take(text), u"ZQ_Cid1");
  Get_Line_NO(&text);
  EXPECT_EQ(Take(text), u" Line:4");

  std::string settings(48, '\0');
  for (std::size_t i = 0; i < settings.size(); ++i) settings[i] = static_cast<char>(0x30 + i);
  char* written = kst_ansi_new(settings.data(), settings.size());
  EXPECT_EQ(Set_Setting(written), 1);
  kst_ansi_release(written);
  char* read = nullptr;
  Get_Setting(&read);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::string(read, kst_ansi_len(read)), settings);
  kst_ansi_release(read);
}

TEST_F(KernelHid, ABoxPulledOutAndPluggedInAgainIsAnnouncedEachTime) {
  ASSERT_NO_FATAL_FAILURE(UnplugAndSeeDisconnect());
  ASSERT_NO_FATAL_FAILURE(PlugAndSeeConnect());
  BoxProcess::Step("ring A 1");
  EXPECT_EQ(NextAnswer(), KST_EV_RING) << "the box is served again after re-plugging";
}

// Not a check of speed: the time is printed for the record. The reads leave
// the box's state alone (only an acknowledgement advances it).
TEST_F(KernelHid, FeatureReportsRoundTripThroughHidraw) {
  hid_device_info* listing = hid_enumerate(0x16D0, 0x0D25);
  ASSERT_NE(listing, nullptr);
  hid_device* device = hid_open_path(listing->path);
  hid_free_enumeration(listing);
  ASSERT_NE(device, nullptr);
  constexpr int kReads = 200;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kReads; ++i) {
    unsigned char report[9] = {0};
    ASSERT_EQ(hid_get_feature_report(device, report, sizeof report), 9);
    ASSERT_EQ(report[0], 0) << "report ID";
  }
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  hid_close(device);
  std::printf("feature report round trip: %.1f us (mean of %d reads)\n", spent.count() / kReads,
              kReads);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new BoxProcess);
  return RUN_ALL_TESTS();
}
