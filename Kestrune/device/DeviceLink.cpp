// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/device/DeviceLink.h"

#include <utility>

namespace kestrune {

DeviceLink::DeviceLink(HidBackend& hid, EventStore& events, Clock& clock,
                       const std::atomic<std::int32_t>& selectedDevice, MessageSink sink,
                       ShowMessage showMessage)
    : hid_(hid),
      events_(events),
      clock_(clock),
      selectedDevice_(selectedDevice),
      sink_(std::move(sink)),
      showMessage_(std::move(showMessage)),
      replies_(clock, selectedDevice) {}

void DeviceLink::ResetReceiveState() {
  for (DeviceSlot& slot : slots_) slot.seen = false;
  for (ReassemblyState& state : receive_) {
    state.lastSequence = 0;
    state.receivedCount = 0;
  }
}

void DeviceLink::PollDevices() {
  try {
    static constexpr FeatureReport kAckReport{};
    for (int device = 1; device <= kSlotCount; ++device) {
      if (!Slot(device).seen) continue;
      try {
        PollSlot(device, kAckReport);
      } catch (...) {
        // Whatever the slot's step changed stays; a report not yet
        // acknowledged stays unacknowledged.
        showMessage_("Error Code: 3");
      }
    }
  } catch (...) {
    showMessage_("Error Code: 4");
  }
}

void DeviceLink::PollSlot(int device, const FeatureReport& ack) {
  const HidHandle handle = Slot(device).hidHandle;
  FeatureReport report{};
  // A failed read counts as an empty report.
  if (!hid_.GetFeature(handle, report.data())) report.fill(0);
  ReportOutcome outcome = TakeReport(ReceiveState(device), report);
  // The decoder sees the message before the box sees the acknowledgement.
  if (outcome.message) sink_(device, std::move(*outcome.message));
  if (outcome.acknowledge) hid_.SetFeature(handle, ack.data());
}

void DeviceLink::SendCommand(std::int32_t device, const CommandReport& report) {
  if (device < 1 || device > kSlotCount) return;
  FeatureReport feature{};
  std::copy(report.begin(), report.end(), feature.begin() + 1);
  std::lock_guard lock(handleMutex_);
  const HidHandle handle = Slot(device).hidHandle;
  if (handle != 0) hid_.SetFeature(handle, feature.data());
}

CommandReply DeviceLink::Exchange(std::int32_t device, const CommandReport& report,
                                  std::int64_t timeoutMs) {
  replies_.Expect(device);
  SendCommand(device, report);
  return replies_.AwaitExpected(timeoutMs);
}

void DeviceLink::CloseHandles() {
  for (DeviceSlot& slot : slots_) ReplaceHandle(slot, 0);
}

void DeviceLink::ReplaceHandle(DeviceSlot& slot, HidHandle handle) {
  std::lock_guard lock(handleMutex_);
  if (slot.hidHandle != 0) hid_.Close(slot.hidHandle);
  slot.hidHandle = handle;
}

int DeviceLink::SlotOf(const std::string& identity) {
  for (int device = 1; device <= kSlotCount; ++device) {
    if (Slot(device).instanceId == identity) return device;
  }
  return 0;
}

int DeviceLink::LowestFreeSlot() { return SlotOf(std::string()); }

}  // namespace kestrune
