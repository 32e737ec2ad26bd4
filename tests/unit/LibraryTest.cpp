// SPDX-License-Identifier: Apache-2.0
#include "DllKestrune/Library.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "Kestrune/events/EventAccessors.h"
#include "Kestrune/platform/sim/SimHidBackend.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakePlatform.h"

namespace kestrune {
namespace {

using testing::MakeTestPlatform;
using testing::UniqueGuardName;

TEST(Library, StartsExactlyOnceUnderConcurrentFirstCalls) {
  auto test = MakeTestPlatform(UniqueGuardName("start"));
  testing::ManualClock* clock = test.clock;
  Library library(std::move(test.platform));
  EXPECT_TRUE(clock->Callers().empty()) << "nothing runs before the first working call";

  constexpr int kThreads = 8;
  std::barrier sync(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> returnedUnstarted{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      sync.arrive_and_wait();
      library.EnsureStarted();
      if (!library.Started()) ++returnedUnstarted;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(returnedUnstarted.load(), 0);

  // Only the one worker thread ever reads the clock: once it has read it in
  // several cycles, a second worker started with it would have read it too.
  const std::int64_t reads = clock->Reads();
  ASSERT_TRUE(testing::Eventually([&] { return clock->Reads() >= reads + 12; }));
  EXPECT_EQ(clock->Callers().size(), 1u);
}

TEST(Library, StartEmptiesTheQueues) {
  auto test = MakeTestPlatform(UniqueGuardName("reset"));
  Library library(std::move(test.platform));
  library.Events().AppendEvent({evRing, 1, 1});
  library.Events().AppendRawMessage({104, 3, 1});
  library.EnsureStarted();
  EXPECT_EQ(library.Events().QueuedEvents(), 0u);
  EXPECT_EQ(library.Events().LoggedMessages(), 0u);
}

TEST(Library, ScenarioFileThatIsNoFileIsAMessageAndUsbBoxesStay) {
  for (const std::string path : {"/", "/dev/zero"}) {
    auto test = MakeTestPlatform(UniqueGuardName("scenario"));
    test.platform.scenarioFile = path;
    testing::CapturingNotifier* notifier = test.notifier;
    Library library(std::move(test.platform));
    library.EnsureStarted();
    ASSERT_EQ(notifier->Shown().size(), 1u) << path;
    EXPECT_EQ(notifier->Shown()[0].rfind(path + ": ", 0), 0u) << notifier->Shown()[0];
    EXPECT_EQ(dynamic_cast<SimHidBackend*>(&library.Hid()), nullptr);
  }
}

TEST(Library, SecondGuardHolderSeesDllAlreadyLoaded) {
  const std::string name = UniqueGuardName("guard");
  auto first = MakeTestPlatform(name);
  Library firstLibrary(std::move(first.platform));
  EXPECT_TRUE(firstLibrary.LoadGuardMessage().empty());
  {
    auto second = MakeTestPlatform(name);
    Library secondLibrary(std::move(second.platform));
    EXPECT_EQ(secondLibrary.LoadGuardMessage(), u"DLL already loaded");
  }
  // The guard is like a mutex handle: while any holder remains it stays set.
  auto third = MakeTestPlatform(name);
  Library thirdLibrary(std::move(third.platform));
  EXPECT_EQ(thirdLibrary.LoadGuardMessage(), u"DLL already loaded");
}

TEST(Library, GuardIsFreeAgainOnceEveryHolderIsGone) {
  const std::string name = UniqueGuardName("released");
  { Library first(MakeTestPlatform(name).platform); }
  Library next(MakeTestPlatform(name).platform);
  EXPECT_TRUE(next.LoadGuardMessage().empty());
}

TEST(Library, MessagesGoToTheHostHandlerWhenOneIsSet) {
  auto test = MakeTestPlatform(UniqueGuardName("handler"));
  testing::CapturingNotifier* notifier = test.notifier;
  Library library(std::move(test.platform));

  library.ShowMessage("Error Code: 2");
  EXPECT_EQ(notifier->Shown(), std::vector<std::string>{"Error Code: 2"});

  std::vector<std::string> handled;
  library.SetMessageHandler(
      [](const char* text, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(text);
      },
      &handled);
  library.ShowMessage(u"Velkaran .co");
  EXPECT_EQ(handled, std::vector<std::string>{"Velkaran .co"});
  EXPECT_EQ(notifier->Shown().size(), 1u);
}

TEST(Library, DecodedMessagesReachTheQueueAndFailureTextsTheNotifier) {
  auto test = MakeTestPlatform(UniqueGuardName("decoder"));
  testing::CapturingNotifier* notifier = test.notifier;
  Library library(std::move(test.platform));

  library.Decoder().DecodeDeviceMessage(1, {104, 4, 2, 1});
  library.Decoder().DecodeDeviceMessage(2, {107, 8, 1, 13, 1, 2, 3, 15});
  library.Decoder().DecodeDeviceMessage(1, {108, 3, 1});
  library.Decoder().DecodeDeviceMessage(1, {184, 2});

  EXPECT_EQ(library.Events().NextEventCode(), evRing);
  EXPECT_EQ(ReadForGetter(EventGetter::kRing, library.Events().CurrentEvent())->line, 2);
  EXPECT_EQ(library.Events().NextEventCode(), evCallerId);
  auto callerId = TakeCallerId(library.Events(), CallerIdForm::kAsReceived);
  ASSERT_TRUE(callerId);
  EXPECT_EQ(callerId->device, 2);
  EXPECT_EQ(callerId->number, (Bytes{'1', '2', '3'}));
  EXPECT_EQ(library.Events().NextEventCode(), evEncodedCaller);
  EXPECT_EQ(ReadEncodedCaller(library.Events().CurrentEvent())->text, u"");
  EXPECT_EQ(library.Events().NextEventCode(), 0);

  EXPECT_EQ(notifier->Shown(),
            (std::vector<std::string>{"Error Code: 6", "Error Code: 8", "Error Code: 7"}));
  EXPECT_EQ(library.Events().LoggedMessages(), 4u);
}

}  // namespace
}  // namespace kestrune
