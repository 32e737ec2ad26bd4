// SPDX-License-Identifier: Apache-2.0
#pragma once
// A monotonic millisecond clock that never wraps within the life of a process.
// Thread safety: any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kestrune {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t NowMs() = 0;
  virtual void SleepMs(std::int64_t ms) = 0;

  // Blocks on cv (lock held on entry and on return, released while waiting)
  // until it is notified or about ms of this clock's time have passed. May
  // return early or spuriously: callers recheck their condition and NowMs().
  // A clock whose time is not the system's overrides this to keep waits in its
  // own time.
  virtual void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       std::int64_t ms) {
    cv.wait_for(lock, std::chrono::milliseconds(ms));
  }

  // Wakes every thread in WaitFor on cv. Whoever changes the condition that
  // WaitFor callers recheck calls this (not cv.notify_all()), after the
  // change, so that a clock whose WaitFor also waits for other things (such
  // as window messages) learns of it.
  virtual void Notify(std::condition_variable& cv) { cv.notify_all(); }
};

class SteadyClock final : public Clock {
 public:
  std::int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void SleepMs(std::int64_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace kestrune
