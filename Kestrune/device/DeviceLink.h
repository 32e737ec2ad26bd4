#pragma once
// The link to the boxes: device table, discovery, report polling and the
// command exchange.
//
// Placeholder until the device link is built: no box is ever found.

#include <atomic>
#include <cstdint>
#include <functional>

#include "Kestrune/events/EventRecord.h"
#include "Kestrune/platform/HidBackend.h"

namespace kestrune {

class DeviceLink {
 public:
  // Receives every completed device message with the slot number it came from.
  using MessageSink = std::function<void(int device, Bytes message)>;

  DeviceLink(HidBackend& hid, MessageSink sink);

  // Called once by the library's start, before the worker runs.
  void ResetReceiveState();
  // Run on the poll worker only.
  void PollDevices();
  void DiscoverDevices();

  std::int32_t DeviceCount() const { return deviceCount_.load(std::memory_order_relaxed); }

 private:
  HidBackend& hid_;
  MessageSink sink_;
  std::atomic<std::int32_t> deviceCount_{0};
};

}  // namespace kestrune
