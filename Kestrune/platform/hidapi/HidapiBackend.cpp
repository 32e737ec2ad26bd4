// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/hidapi/HidapiBackend.h"

#include <hidapi.h>

#include <mutex>

#include "Kestrune/platform/hidapi/InterfaceIdentity.h"

namespace kestrune {
namespace {

// What a HidHandle points to.
struct OpenDevice {
  hid_device* device;
  std::mutex mutex;
};

OpenDevice& DeviceOf(HidHandle handle) { return *reinterpret_cast<OpenDevice*>(handle); }

}  // namespace

// hidapi initialises itself on first use; this releases what it holds.
HidapiBackend::~HidapiBackend() { hid_exit(); }

HidBackend::Enumeration HidapiBackend::Enumerate() {
  std::vector<HidInterface> interfaces;
  hid_device_info* listing = hid_enumerate(0, 0);
  for (const hid_device_info* info = listing; info; info = info->next) {
    if (!info->path) continue;
    interfaces.push_back(
        {info->path, InterfaceIdentity(info->path), info->vendor_id, info->product_id});
  }
  hid_free_enumeration(listing);
  return {std::move(interfaces), 0, {}};
}

HidHandle HidapiBackend::Open(const std::string& path) {
  hid_device* device = hid_open_path(path.c_str());
  if (!device) return 0;
  return reinterpret_cast<HidHandle>(new OpenDevice{device, {}});
}

void HidapiBackend::Close(HidHandle handle) {
  OpenDevice* open = &DeviceOf(handle);
  hid_close(open->device);
  delete open;
}

bool HidapiBackend::GetFeature(HidHandle handle, std::uint8_t report[kFeatureReportSize]) {
  OpenDevice& open = DeviceOf(handle);
  std::lock_guard lock(open.mutex);
  report[0] = 0;
  return hid_get_feature_report(open.device, report, kFeatureReportSize) >= 0;
}

bool HidapiBackend::SetFeature(HidHandle handle, const std::uint8_t report[kFeatureReportSize]) {
  OpenDevice& open = DeviceOf(handle);
  std::lock_guard lock(open.mutex);
  return hid_send_feature_report(open.device, report, kFeatureReportSize) >= 0;
}

}  // namespace kestrune
