// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/device/ReplyCapture.h"

namespace kestrune {

ReplyCapture::ReplyCapture(Clock& clock, const std::atomic<std::int32_t>& selectedDevice)
    : clock_(clock), selectedDevice_(selectedDevice) {}

void ReplyCapture::Expect(std::int32_t device) {
  std::lock_guard lock(mutex_);
  expectedDevice_ = device;
  awaitingReply_.store(true, std::memory_order_release);
}

CommandReply ReplyCapture::AwaitReply(std::int64_t timeoutMs) {
  Expect(selectedDevice_.load(std::memory_order_relaxed));
  return AwaitExpected(timeoutMs);
}

CommandReply ReplyCapture::AwaitExpected(std::int64_t timeoutMs) {
  std::unique_lock lock(mutex_);
  // The clock is 64-bit and never wraps, so the difference is the elapsed
  // time even where a 32-bit tick count would have wrapped meanwhile.
  const std::int64_t start = clock_.NowMs();
  for (;;) {
    // The flag decides, not the time: a reply captured as the time ran out
    // is still returned.
    if (!awaitingReply_.load(std::memory_order_acquire)) return capture_;
    const std::int64_t elapsed = clock_.NowMs() - start;
    if (elapsed >= timeoutMs) return {};
    clock_.WaitFor(captured_, lock, timeoutMs - elapsed);
  }
}

void ReplyCapture::CaptureReply(int device, const Bytes& message) {
  if (message.empty() || message[0] < 180 || message[0] > 188) return;
  {
    std::lock_guard lock(mutex_);
    if (!awaitingReply_.load(std::memory_order_acquire) || device != expectedDevice_) return;
    capture_.code = message[0];
    capture_.length = static_cast<std::int32_t>(message.size()) - 2;
    capture_.payload.assign(message.begin() + (message.size() >= 2 ? 2 : message.size()),
                            message.end());
    awaitingReply_.store(false, std::memory_order_release);
  }
  clock_.Notify(captured_);
}

}  // namespace kestrune
