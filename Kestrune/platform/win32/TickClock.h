// SPDX-License-Identifier: Apache-2.0
#pragma once
// The system's 64-bit tick count (GetTickCount64, never wraps). A wait keeps
// the waiting thread's window messages flowing: a host's user interface stays
// alive while a command waits for its reply on that host's thread.
//
// Thread safety: any thread. WaitFor and Notify may run on different threads
// at once, for any number of condition variables.

#include <map>
#include <mutex>
#include <set>

#include "Kestrune/platform/Clock.h"

namespace kestrune {

class TickClock final : public Clock {
 public:
  std::int64_t NowMs() override;
  void SleepMs(std::int64_t ms) override;
  // Sleeps in MsgWaitForMultipleObjectsEx on an event of the calling thread,
  // which Notify sets; dispatches the window messages that arrive meanwhile.
  void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               std::int64_t ms) override;
  void Notify(std::condition_variable& cv) override;

 private:
  std::mutex mutex_;
  // The wake-up events of the threads in WaitFor, by what they wait on.
  std::map<std::condition_variable*, std::multiset<void*>> waiters_;
};

}  // namespace kestrune
