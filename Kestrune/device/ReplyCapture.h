// SPDX-License-Identifier: Apache-2.0
#pragma once
// The one slot through which a command's reply reaches the command that waits
// for it. A box answers a command with an ordinary device message of code 180
// to 188, which the poll worker reassembles; the decoder passes it to
// CaptureReply, and a host thread waiting in AwaitReply picks it up.
//
// A reply is matched to the waiting command by the device the command was sent
// to and the code range, not by which command it answers: a late reply to an
// earlier command that timed out, arriving while a later one waits, goes to
// the later one. Commands run one at a time (DeviceLink::CommandSession); a
// second waiter on the same thread (a window message handled during a wait)
// shares the first reply captured.
//
// Threads: Expect and AwaitReply on host threads, CaptureReply on the poll
// worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Kestrune/events/EventRecord.h"
#include "Kestrune/platform/Clock.h"

namespace kestrune {

struct CommandReply {
  // The reply's declared length minus 2, so payload holds length bytes; -1
  // when no reply came.
  std::int32_t length = -1;
  std::int32_t code = 0;
  Bytes payload;
};

class ReplyCapture {
 public:
  ReplyCapture(Clock& clock, const std::atomic<std::int32_t>& selectedDevice);

  // Arms the capture for a reply from device, before the command goes out,
  // so that a quick reply is not missed; an earlier capture is forgotten.
  void Expect(std::int32_t device);
  // Waits until a reply to the armed command is captured or timeoutMs of the
  // clock have passed, without spinning.
  CommandReply AwaitExpected(std::int64_t timeoutMs);
  // Expect(the selected device), then AwaitExpected.
  CommandReply AwaitReply(std::int64_t timeoutMs);

  // Takes message (exactly as long as it declares) if its code is 180..188,
  // a command waits and device is the device it was sent to; otherwise
  // ignores it.
  void CaptureReply(int device, const Bytes& message);

  // Whether a command waits for its reply.
  bool AwaitingReply() const { return awaitingReply_.load(std::memory_order_acquire); }

 private:
  Clock& clock_;
  const std::atomic<std::int32_t>& selectedDevice_;

  std::mutex mutex_;
  std::condition_variable captured_;
  // Cleared (release) only after the capture below is written; read (acquire)
  // before the capture is.
  std::atomic<bool> awaitingReply_{false};
  std::int32_t expectedDevice_ = 0;  // guarded by mutex_
  CommandReply capture_{0, 0, {}};
};

}  // namespace kestrune
