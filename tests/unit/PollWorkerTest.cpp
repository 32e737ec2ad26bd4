// SPDX-License-Identifier: Apache-2.0
#include "DllKestrune/PollWorker.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/FakePlatform.h"

namespace kestrune {
namespace {

using testing::ManualClock;

// Records the passes run, in order; a pass may be told to fail.
struct PassLog {
  std::vector<std::string> passes;
  std::vector<std::string> messages;
  bool failDiscovery = false;

  PollWorker MakeWorker(ManualClock& clock) {
    return PollWorker(
        clock,
        {[this] { passes.push_back("poll"); },
         [this] {
           passes.push_back("discovery");
           if (failDiscovery) throw std::runtime_error("enumeration failed");
         }},
        [this](std::string_view text) { messages.emplace_back(text); });
  }
  std::vector<std::string> Take() { return std::exchange(passes, {}); }
};

TEST(PollWorker, FirstCycleRunsThePollPassThenTheDiscoveryPass) {
  ManualClock clock(5000);
  PassLog log;
  PollWorker worker = log.MakeWorker(clock);
  worker.PollTick();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"poll", "discovery"}));
}

TEST(PollWorker, PassesRunOnlyWhenMoreThanTheirPeriodHasPassed) {
  ManualClock clock(5000);
  PassLog log;
  PollWorker worker = log.MakeWorker(clock);
  worker.PollTick();
  log.Take();

  clock.Advance(40);
  EXPECT_EQ(worker.PollTick(), 1) << "the poll pass is due in 1 ms";
  EXPECT_TRUE(log.Take().empty());

  clock.Advance(1);
  worker.PollTick();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"poll"});

  clock.Advance(160);  // 201 ms after the discovery pass ended
  worker.PollTick();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"poll", "discovery"}));
}

TEST(PollWorker, SleepsUntilTheNextPassIsDue) {
  ManualClock clock(5000);
  PassLog log;
  PollWorker worker = log.MakeWorker(clock);
  EXPECT_EQ(worker.PollTick(), 41);
  clock.Advance(41);
  worker.PollTick();
  clock.Advance(10);
  EXPECT_EQ(worker.PollTick(), 31);
}

TEST(PollWorker, FailedPassShowsErrorCode2AndRunsAgainAtTheNextCycle) {
  ManualClock clock(5000);
  PassLog log;
  log.failDiscovery = true;
  PollWorker worker = log.MakeWorker(clock);
  EXPECT_EQ(worker.PollTick(), 1);
  EXPECT_EQ(log.messages, std::vector<std::string>{"Error Code: 2"});

  clock.Advance(1);
  worker.PollTick();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"poll", "discovery", "discovery"}))
      << "the poll pass keeps its period while discovery is retried";

  log.failDiscovery = false;
  clock.Advance(1);
  worker.PollTick();
  clock.Advance(1);
  worker.PollTick();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"discovery"});
  EXPECT_EQ(log.messages.size(), 2u);
}

TEST(PollWorker, ThreadRunsCyclesUntilStopped) {
  SteadyClock clock;
  std::atomic<int> polls{0};
  std::atomic<pid_t> worker{0};  // the kernel's id of the thread that polls
  PollWorker poller(clock, {[&] { worker = static_cast<pid_t>(syscall(SYS_gettid)); ++polls; }, [] {}},
                    [](std::string_view) {});
  poller.Start();
  ASSERT_TRUE(testing::Eventually([&] { return polls.load() >= 3; }));
  const std::string task = "/proc/self/task/" + std::to_string(worker.load());
  EXPECT_TRUE(std::filesystem::exists(task));
  poller.Stop();
  const int afterStop = polls.load();
  // Once the worker's thread is gone no cycle can follow.
  EXPECT_TRUE(testing::Eventually([&] { return !std::filesystem::exists(task); }));
  EXPECT_EQ(polls.load(), afterStop);
}

}  // namespace
}  // namespace kestrune
