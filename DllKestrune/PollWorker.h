// SPDX-License-Identifier: Apache-2.0
#pragma once
// The background worker that drives the device link: a poll pass when more
// than 40 ms have passed since the last one ended, a discovery pass when more
// than 200 ms have passed since the last one ended. Between cycles the thread
// sleeps until the next pass is due, so an idle library wakes about 30 times a
// second, not once a millisecond.
//
// Threads: PollTick runs on the worker thread (tests call it directly on a
// manual clock instead of starting the thread). Start and Stop: any thread but
// the worker's.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "Kestrune/platform/Clock.h"

namespace kestrune {

class PollWorker {
 public:
  static constexpr std::int64_t kPollPeriodMs = 40;
  static constexpr std::int64_t kDiscoveryPeriodMs = 200;

  struct Passes {
    std::function<void()> poll;
    std::function<void()> discovery;
  };
  // showMessage delivers "Error Code: 2" and returns once it has been seen.
  PollWorker(Clock& clock, Passes passes, std::function<void(std::string_view)> showMessage);
  ~PollWorker();
  PollWorker(const PollWorker&) = delete;
  PollWorker& operator=(const PollWorker&) = delete;

  // One cycle. Returns how many milliseconds the worker may sleep before the
  // next pass is due (at least 1).
  std::int64_t PollTick();

  void Start();
  // Ends the thread after its current cycle and waits for it.
  void Stop();

 private:
  void Run();

  Clock& clock_;
  Passes passes_;
  std::function<void(std::string_view)> showMessage_;
  // Worker thread only. Both 0 at load, so the first cycle runs both passes.
  std::int64_t lastPollTick_ = 0;
  std::int64_t lastDiscoveryTick_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestrune
