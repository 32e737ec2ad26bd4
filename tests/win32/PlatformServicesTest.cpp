// SPDX-License-Identifier: Apache-2.0
// The Windows platform services on their own, in the test's process.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Kestrune/platform/win32/AnsiCodePage.h"
#include "Kestrune/platform/win32/MutexProcessGuard.h"
#include "Kestrune/platform/win32/SetupApiHidBackend.h"
#include "Kestrune/platform/win32/TickClock.h"

namespace kestrune {
namespace {

std::atomic<int> messagesSeen{0};

LRESULT CALLBACK CountMessages(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) ++messagesSeen;
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(TickClock, AWaitDispatchesTheThreadsWindowMessages) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = CountMessages;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KestruneClockTest";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_USER, 0, 0);

  TickClock clock;
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  // Nothing notifies: the wait ends for the message, which it dispatches.
  while (messagesSeen == 0) clock.WaitFor(cv, lock, 0x7FFFFFFF);
  EXPECT_TRUE(lock.owns_lock());
  DestroyWindow(window);
}

TEST(TickClock, NotifyEndsAWaitOnAnotherThread) {
  TickClock clock;
  std::mutex mutex;
  std::condition_variable cv;
  bool replied = false;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    // A lost wake-up would hang here; ctest's time limit then fails the suite.
    while (!replied) clock.WaitFor(cv, lock, 0x7FFFFFFF);
  });
  Sleep(50);
  {
    std::lock_guard lock(mutex);
    replied = true;
  }
  clock.Notify(cv);
  waiter.join();
}

TEST(AnsiCodePage, EveryByteOfASingleByteCodePageComesBack) {
  CPINFO info;
  ASSERT_TRUE(GetCPInfo(GetACP(), &info));
  if (info.MaxCharSize != 1) GTEST_SKIP() << "the ANSI code page is not single-byte";
  AnsiCodePage codePage(GetACP());
  Bytes all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<std::uint8_t>(byte));
  const std::u16string text = codePage.ToText(all);
  EXPECT_EQ(text.size(), all.size());
  EXPECT_EQ(codePage.FromText(text), all);
  EXPECT_EQ(codePage.Number(), GetACP());
}

TEST(MutexProcessGuard, ASecondHolderFindsItHeldUntilAllAreGone) {
  const std::string name = "Local\\kestrune-guard-test-" + std::to_string(GetCurrentProcessId());
  {
    MutexProcessGuard first(name);
    EXPECT_FALSE(first.FoundHeld());
    MutexProcessGuard second(name);
    EXPECT_TRUE(second.FoundHeld());
  }
  MutexProcessGuard again(name);
  EXPECT_FALSE(again.FoundHeld());
}

TEST(SetupApiHidBackend, EnumeratingLeavesNoHandleOpen) {
  SetupApiHidBackend hid;
  DWORD before = 0, after = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
  for (int pass = 0; pass < 3; ++pass) {
    HidBackend::Enumeration listed = hid.Enumerate();
    ASSERT_TRUE(listed.interfaces.has_value()) << "error " << listed.errorNumber;
    for (const HidInterface& found : *listed.interfaces) EXPECT_FALSE(found.path.empty());
  }
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  EXPECT_EQ(after, before);
  EXPECT_EQ(hid.Open("\\\\?\\hid#no-such-device#0"), 0u);
}

}  // namespace
}  // namespace kestrune
