#include "Kestrune/device/DeviceLink.h"

#include <utility>

namespace kestrune {

DeviceLink::DeviceLink(HidBackend& hid, MessageSink sink) : hid_(hid), sink_(std::move(sink)) {}

void DeviceLink::ResetReceiveState() {}

void DeviceLink::PollDevices() {}

void DeviceLink::DiscoverDevices() { (void)hid_; }

}  // namespace kestrune
