// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/win32/TickClock.h"

#include <windows.h>

#include <new>

namespace kestrune {
namespace {

// One auto-reset event per thread that ever waits, for the thread's life.
class ThreadWakeEvent {
 public:
  ThreadWakeEvent() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (!event_) throw std::bad_alloc();
  }
  ~ThreadWakeEvent() { CloseHandle(event_); }
  ThreadWakeEvent(const ThreadWakeEvent&) = delete;
  ThreadWakeEvent& operator=(const ThreadWakeEvent&) = delete;
  HANDLE Get() const { return event_; }

 private:
  HANDLE event_;
};

void DispatchWaitingMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

std::int64_t TickClock::NowMs() { return static_cast<std::int64_t>(GetTickCount64()); }

void TickClock::SleepMs(std::int64_t ms) { Sleep(static_cast<DWORD>(ms < 0 ? 0 : ms)); }

void TickClock::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                        std::int64_t ms) {
  thread_local ThreadWakeEvent wake;
  // Registered while the caller's lock is still held: a change of the
  // condition made after the caller checked it is followed by a Notify that
  // finds this thread registered, so no wake-up is lost. A stale signal from
  // an earlier wait only ends this one early, which callers allow.
  {
    std::lock_guard guard(mutex_);
    waiters_[&cv].insert(wake.Get());
  }
  lock.unlock();
  const DWORD timeout = static_cast<DWORD>(ms < 0 ? 0 : ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
  HANDLE event = wake.Get();
  // MWMO_INPUTAVAILABLE: also wake for messages that were already in the
  // queue but had been seen (not removed) before the wait began.
  const DWORD woken =
      MsgWaitForMultipleObjectsEx(1, &event, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  if (woken == WAIT_OBJECT_0 + 1) DispatchWaitingMessages();
  {
    std::lock_guard guard(mutex_);
    auto entry = waiters_.find(&cv);
    entry->second.erase(entry->second.find(wake.Get()));
    if (entry->second.empty()) waiters_.erase(entry);
  }
  lock.lock();
}

void TickClock::Notify(std::condition_variable& cv) {
  cv.notify_all();
  std::lock_guard guard(mutex_);
  auto entry = waiters_.find(&cv);
  if (entry == waiters_.end()) return;
  for (void* event : entry->second) SetEvent(static_cast<HANDLE>(event));
}

}  // namespace kestrune
