// SPDX-License-Identifier: Apache-2.0
#pragma once
// Fake platform services for tests: a clock that moves only when told, a
// notifier that records what it was given, and a load guard under a name of
// the test's own.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Kestrune/platform/Platform.h"
#include "Kestrune/platform/posix/FlockProcessGuard.h"

namespace kestrune::testing {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start = 1000) : now_(start) {}
  std::int64_t NowMs() override {
    std::lock_guard lock(mutex_);
    callers_.insert(std::this_thread::get_id());
    ++reads_;
    return now_;
  }
  // How many times NowMs was called, by any thread.
  std::int64_t Reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  void SleepMs(std::int64_t ms) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(ms);
    }
    Advance(ms);
  }
  // Waits take no real time. Each runs the hook (what other threads would do
  // meanwhile, e.g. a poll pass), then moves the clock on by the wait's length
  // or by stepMs, whichever is shorter.
  void WaitFor(std::condition_variable&, std::unique_lock<std::mutex>& lock,
               std::int64_t ms) override {
    lock.unlock();
    std::function<void()> hook;
    std::int64_t step;
    {
      std::lock_guard guard(mutex_);
      hook = waitHook_;
      step = std::min(ms, waitStep_);
    }
    if (hook) hook();
    Advance(step);
    lock.lock();
  }
  void OnWait(std::int64_t stepMs, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    waitStep_ = stepMs;
    waitHook_ = std::move(hook);
  }
  void Advance(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    now_ += ms;
  }
  // The lengths of the sleeps asked for, in order.
  std::vector<std::int64_t> Sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // The threads that have read this clock.
  std::set<std::thread::id> Callers() {
    std::lock_guard lock(mutex_);
    return callers_;
  }

 private:
  std::mutex mutex_;
  std::int64_t now_;
  std::set<std::thread::id> callers_;
  std::int64_t reads_ = 0;
  std::vector<std::int64_t> sleeps_;
  std::int64_t waitStep_ = INT64_MAX;
  std::function<void()> waitHook_;
};

class CapturingNotifier final : public Notifier {
 public:
  void Show(std::string_view utf8) override {
    std::lock_guard lock(mutex_);
    shown_.emplace_back(utf8);
  }
  std::vector<std::string> Shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

// A guard name no other test process uses.
inline std::string UniqueGuardName(const std::string& test) {
  return "kestrune-test-" + test + "-" + std::to_string(::getpid());
}

struct TestPlatform {
  Platform platform;
  ManualClock* clock;
  CapturingNotifier* notifier;
};

inline TestPlatform MakeTestPlatform(const std::string& guardName,
                                     std::unique_ptr<HidBackend> hid = nullptr) {
  auto clock = std::make_unique<ManualClock>();
  auto notifier = std::make_unique<CapturingNotifier>();
  TestPlatform test{{}, clock.get(), notifier.get()};
  test.platform.hid = hid ? std::move(hid) : std::make_unique<NullHidBackend>();
  test.platform.clock = std::move(clock);
  test.platform.notifier = std::move(notifier);
  test.platform.guard = std::make_unique<FlockProcessGuard>(guardName);
  test.platform.codePage = std::make_unique<Latin1CodePage>();
  return test;
}

}  // namespace kestrune::testing
