// SPDX-License-Identifier: Apache-2.0
// The discovery pass: finds the boxes among the present HID interfaces, keeps
// each in its slot, and turns arrivals and removals into events.
#include <algorithm>
#include <string>

#include "Kestrune/device/DeviceLink.h"

namespace kestrune {
namespace {

// The pass looks at no more interfaces than this.
constexpr std::size_t kMaxInterfaces = 128;

}  // namespace

void DeviceLink::DiscoverDevices() {
  for (DeviceSlot& slot : slots_) slot.seen = false;
  std::int32_t found = 0;
  // Whether the last box met was new; only then is no removal looked for,
  // so a new box met last defers a disconnect record to a later pass.
  bool newBoxMetLast = false;
  std::vector<int> connected;

  HidBackend::Enumeration enumeration = hid_.Enumerate();
  if (!enumeration.interfaces) {
    // No box counts until a pass succeeds; nothing is queued.
    PublishAttached(0);
    showMessage_(std::to_string(enumeration.errorNumber));
    return;
  }

  const std::vector<HidInterface>& interfaces = *enumeration.interfaces;
  const std::size_t considered = std::min(interfaces.size(), kMaxInterfaces);
  for (std::size_t k = 0; k < considered; ++k) {
    const HidInterface& candidate = interfaces[k];
    if (candidate.vendorId != kBoxVendorId || candidate.productId != kBoxProductId) continue;
    // Without an identity a box cannot be told from a free slot.
    if (candidate.identity.empty()) continue;

    int device = SlotOf(candidate.identity);
    const bool isNew = device == 0;
    // A second interface of a box already met in this pass adds nothing.
    if (!isNew && Slot(device).seen) continue;
    if (isNew) {
      device = LowestFreeSlot();
      // Every slot is taken (by attached boxes, or by removed ones whose
      // disconnect record is still due): the box waits for a free slot.
      if (device == 0) continue;
    }

    const HidHandle handle = hid_.Open(candidate.path);
    if (handle == 0) continue;

    DeviceSlot& slot = Slot(device);
    // A box's handle is renewed on every pass; the old one is closed.
    ReplaceHandle(slot, handle);
    slot.instanceId = candidate.identity;
    slot.seen = true;
    ++found;
    newBoxMetLast = isNew;
    if (isNew) {
      connected.push_back(device);
      // The slot may hold the partial message and sequence number of a box
      // pulled out mid-message: kept, they would glue that box's bytes to the
      // new box's first message, or take its first report for a repeat.
      ReceiveState(device).lastSequence = 0;
      ReceiveState(device).receivedCount = 0;
    }
  }

  // A host that reads a connect record finds the box counted and listed.
  PublishAttached(found);
  for (int device : connected)
    events_.AppendEventUncapped({evDeviceConnect, static_cast<std::uint8_t>(device), 1});
  for (const std::string& notice : enumeration.notices) showMessage_(notice);
  if (newBoxMetLast) return;

  // At most one removal per pass, the lowest slot first.
  for (int device = 1; device <= kSlotCount; ++device) {
    DeviceSlot& slot = Slot(device);
    if (slot.seen || slot.instanceId.empty()) continue;
    slot.instanceId.clear();
    ReplaceHandle(slot, 0);
    events_.AppendEventUncapped({evDeviceDisconnect, static_cast<std::uint8_t>(device), 1});
    identity_.MarkNotFound();
    break;
  }
}

void DeviceLink::PublishAttached(std::int32_t found) {
  std::vector<AttachedBox> attached;
  for (int device = 1; device <= kSlotCount; ++device) {
    if (Slot(device).seen) attached.push_back({device, Slot(device).instanceId});
  }
  {
    std::lock_guard lock(attachedMutex_);
    attached_ = std::move(attached);
  }
  deviceCount_.store(found, std::memory_order_release);
}

std::vector<DeviceLink::AttachedBox> DeviceLink::AttachedBoxes() const {
  std::lock_guard lock(attachedMutex_);
  return attached_;
}

}  // namespace kestrune
