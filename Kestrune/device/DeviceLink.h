// SPDX-License-Identifier: Apache-2.0
#pragma once
// The link to the boxes: the device table and the discovery pass that keeps
// it, the poll pass that fetches, acknowledges and reassembles feature
// reports, and the command exchange with the selected box.
//
// Device table: slots 1..100. A slot number is the device number of every
// event, getter and command. A box keeps its slot for as long as it stays
// attached, and a box that appears takes the lowest free slot, so the number
// of the boxes found last is DeviceCount but their slots need not be 1..N.
//
// Threads:
// - DiscoverDevices and PollDevices run on the poll worker only, never at once;
//   ResetReceiveState before the worker starts; CloseHandles after it stopped.
// - SendCommand, AwaitReply, Exchange, BeginCommand, DeviceCount and Identity:
//   any thread.
// - CaptureReply: the poll worker, from inside the message sink.
// Only the worker opens and closes handles. A host thread sending a command
// holds the table's handle lock for the write, and the worker takes the same
// lock to replace or close a handle, so a command never writes to a handle
// being closed.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Kestrune/device/IdentityTexts.h"
#include "Kestrune/device/Reassembly.h"
#include "Kestrune/device/ReplyCapture.h"
#include "Kestrune/events/EventRecord.h"
#include "Kestrune/events/EventStore.h"
#include "Kestrune/platform/Clock.h"
#include "Kestrune/platform/HidBackend.h"

namespace kestrune {

// The command bytes; byte 0 is the command code, unused bytes are 0.
using CommandReport = std::array<std::uint8_t, 8>;

class DeviceLink {
 public:
  static constexpr int kSlotCount = 100;
  static constexpr std::uint16_t kBoxVendorId = 0x16D0;
  static constexpr std::uint16_t kBoxProductId = 0x0D25;

  // Receives every completed device message with the slot number it came
  // from, on the poll worker.
  using MessageSink = std::function<void(int device, Bytes message)>;
  // Delivers "Error Code: 3" and the like; returns once the text was seen.
  using ShowMessage = std::function<void(std::string_view)>;

  // hid, events, clock and selectedDevice outlive the link.
  DeviceLink(HidBackend& hid, EventStore& events, Clock& clock,
             const std::atomic<std::int32_t>& selectedDevice, MessageSink sink,
             ShowMessage showMessage);
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // The library's start: every slot's receive state back to the beginning.
  void ResetReceiveState();
  void DiscoverDevices();
  void PollDevices();
  // Unload: closes every handle the table holds.
  void CloseHandles();

  // The number of boxes found by the latest discovery pass.
  std::int32_t DeviceCount() const { return deviceCount_.load(std::memory_order_acquire); }

  struct AttachedBox {
    int device = 0;
    std::string identity;
  };
  // The boxes found by the latest discovery pass, by device number. Any thread.
  std::vector<AttachedBox> AttachedBoxes() const;

  // Writes the command to the box in slot device. A device outside 1..100,
  // or a slot never filled, is sent nothing.
  void SendCommand(std::int32_t device, const CommandReport& report);
  CommandReply AwaitReply(std::int64_t timeoutMs) { return replies_.AwaitReply(timeoutMs); }
  // One command exchange with the box in slot device: the reply capture is
  // armed for that box, the command sent, and its reply awaited. Call it
  // within a command session.
  CommandReply Exchange(std::int32_t device, const CommandReport& report, std::int64_t timeoutMs);

  // A box answers one command at a time and the library has one reply
  // capture, so a command (all the exchanges it makes) runs in a session that
  // holds off every other thread's commands until it ends. Re-entrant: a
  // command started by a window message that the waiting thread handles
  // meanwhile runs inside the session and shares its reply capture.
  using CommandSession = std::unique_lock<std::recursive_mutex>;
  [[nodiscard]] CommandSession BeginCommand() { return CommandSession(commandMutex_); }
  void CaptureReply(int device, const Bytes& message) { replies_.CaptureReply(device, message); }
  bool AwaitingReply() const { return replies_.AwaitingReply(); }

  std::int32_t SelectedDevice() const { return selectedDevice_.load(std::memory_order_relaxed); }
  IdentityTexts& Identity() { return identity_; }
  Clock& GetClock() { return clock_; }

  // A slot's receive state (device 1..100); the poll worker's, or a test's
  // while no worker runs.
  ReassemblyState& ReceiveState(int device) { return receive_[device - 1]; }

 private:
  struct DeviceSlot {
    // Written by the worker under handleMutex_; read by host threads under it.
    HidHandle hidHandle = 0;
    // The box's identity; empty while the slot is free.
    std::string instanceId;
    // Found by the latest discovery pass: the poll pass reads such slots.
    bool seen = false;
  };

  DeviceSlot& Slot(int device) { return slots_[device - 1]; }
  // The slot whose box has this identity, or 0.
  int SlotOf(const std::string& identity);
  int LowestFreeSlot();
  void ReplaceHandle(DeviceSlot& slot, HidHandle handle);
  void PollSlot(int device, const FeatureReport& ack);
  // Ends a discovery pass: the count and the boxes as host threads see them.
  void PublishAttached(std::int32_t found);

  HidBackend& hid_;
  EventStore& events_;
  Clock& clock_;
  const std::atomic<std::int32_t>& selectedDevice_;
  MessageSink sink_;
  ShowMessage showMessage_;

  std::mutex handleMutex_;
  std::array<DeviceSlot, kSlotCount> slots_;
  std::atomic<std::int32_t> deviceCount_{0};
  mutable std::mutex attachedMutex_;
  std::vector<AttachedBox> attached_;
  std::array<ReassemblyState, kSlotCount> receive_;
  std::recursive_mutex commandMutex_;
  ReplyCapture replies_;
  IdentityTexts identity_;
};

}  // namespace kestrune
