// SPDX-License-Identifier: Apache-2.0
#include "DllKestrune/PollWorker.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kestrune {

PollWorker::PollWorker(Clock& clock, Passes passes,
                       std::function<void(std::string_view)> showMessage)
    : clock_(clock), passes_(std::move(passes)), showMessage_(std::move(showMessage)) {}

PollWorker::~PollWorker() { Stop(); }

std::int64_t PollWorker::PollTick() {
  try {
    if (clock_.NowMs() - lastPollTick_ > kPollPeriodMs) {
      passes_.poll();
      lastPollTick_ = clock_.NowMs();
    }
    if (clock_.NowMs() - lastDiscoveryTick_ > kDiscoveryPeriodMs) {
      passes_.discovery();
      lastDiscoveryTick_ = clock_.NowMs();
    }
  } catch (...) {
    // The failed pass keeps its old time stamp, so the next cycle runs it again.
    showMessage_("Error Code: 2");
    return 1;
  }
  std::int64_t now = clock_.NowMs();
  std::int64_t nextDue = std::min(lastPollTick_ + kPollPeriodMs, lastDiscoveryTick_ + kDiscoveryPeriodMs) + 1;
  return std::max<std::int64_t>(1, nextDue - now);
}

void PollWorker::Start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { Run(); });
}

void PollWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  // A message handler run by the worker may end up here; it cannot wait for itself.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void PollWorker::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    std::int64_t sleepMs = PollTick();
    lock.lock();
    wake_.wait_for(lock, std::chrono::milliseconds(sleepMs), [this] { return stopping_; });
  }
}

}  // namespace kestrune
