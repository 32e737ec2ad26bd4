// SPDX-License-Identifier: Apache-2.0
// The library with virtual boxes and its real worker thread.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "DllKestrune/Library.h"
#include "Kestrune/device/DeviceCommands.h"
#include "Kestrune/platform/sim/SimHidBackend.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/Eventually.h"

namespace kestrune {
namespace {

using testing::Eventually;
using testing::MakeTestPlatform;
using testing::UniqueGuardName;

class LibraryDevices : public ::testing::Test {
 protected:
  LibraryDevices() {
    auto test = MakeTestPlatform(UniqueGuardName("devices"));
    test.platform.clock = std::make_unique<SteadyClock>();
    library = std::make_unique<Library>(std::move(test.platform));
    auto backend = std::make_unique<SimHidBackend>();
    sim = backend.get();
    EXPECT_TRUE(library->ReplaceHidBackend(std::move(backend)));
  }

  std::unique_ptr<Library> library;
  SimHidBackend* sim = nullptr;
};

TEST_F(LibraryDevices, VirtualBoxIsFoundPolledAndAnswersCommands) {
  library->EnsureStarted();
  const int box = sim->Plug("usb-1.2");
  ASSERT_TRUE(Eventually([&] { return library->Devices().DeviceCount() == 1; }));
  ASSERT_TRUE(Eventually([&] { return library->Events().NextEventCode() == evDeviceConnect; }));
  EXPECT_EQ(library->Events().CurrentEvent(), (Bytes{evDeviceConnect, 1, 1}));

  const Bytes ring = {104, 4, 2, 1};
  sim->QueueMessage(box, ring);
  ASSERT_TRUE(Eventually([&] { return library->Events().LoggedMessages() == 1; }));
  EXPECT_EQ(library->Events().TakeRawMessage(), ring);

  EXPECT_EQ(QueryFirmware(library->Devices()), u"ZQ_Cid1");

  sim->Unplug(box);
  ASSERT_TRUE(Eventually([&] { return library->Events().NextEventCode() == evDeviceDisconnect; }));
  EXPECT_EQ(library->Events().CurrentEvent(), (Bytes{evDeviceDisconnect, 1, 1}));
  EXPECT_EQ(library->Devices().DeviceCount(), 0);
}

TEST_F(LibraryDevices, CommandsFromSeveralThreadsEachGetTheirOwnReply) {
  library->EnsureStarted();
  sim->Plug("usb-1.2");
  ASSERT_TRUE(Eventually([&] { return library->Devices().DeviceCount() == 1; }));
  DeviceLink& link = library->Devices();
  Bytes settings(48);
  for (std::size_t i = 0; i < settings.size(); ++i) settings[i] = static_cast<std::uint8_t>(i);

  constexpr int kRounds = 6;
  std::atomic<int> wrong{0};
  auto check = [&](bool right) { wrong += right ? 0 : 1; };
  std::vector<std::thread> hosts;
  hosts.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) check(ReadSettings(link) == settings);
  });
  hosts.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) check(QueryDeviceNumber(link) == 1);
  });
  hosts.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) check(QueryLineStatus(link) == u"1111");
  });
  hosts.emplace_back([&] {
    for (int i = 0; i < 2; ++i) check(WriteSettings(link, settings) == SettingsWrite::kWritten);
  });
  for (auto& host : hosts) host.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(LibraryDevices, BackendIsReplacedOnceAndNotAfterTheStart) {
  EXPECT_FALSE(library->ReplaceHidBackend(std::make_unique<NullHidBackend>()));
  library->EnsureStarted();
  EXPECT_FALSE(library->ReplaceHidBackend(std::make_unique<NullHidBackend>()));
  EXPECT_EQ(&library->Hid(), sim);
}

TEST(LibraryHid, BackendCannotBeReplacedOnceStarted) {
  Library library(MakeTestPlatform(UniqueGuardName("started")).platform);
  library.EnsureStarted();
  EXPECT_FALSE(library.ReplaceHidBackend(std::make_unique<SimHidBackend>()));
  EXPECT_EQ(dynamic_cast<SimHidBackend*>(&library.Hid()), nullptr);
}

}  // namespace
}  // namespace kestrune
