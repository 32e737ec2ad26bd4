// SPDX-License-Identifier: Apache-2.0
#pragma once
// The HID backend on hidapi (Linux through hidraw, macOS through IOKit).
//
// Every HID interface is listed, with the vendor and product IDs hidapi reads
// from the system, so interfaces of other devices are never opened. hidapi
// cannot tell a failed listing from an empty one; both list nothing.
//
// Threads: as HidBackend. hidapi keeps a per-device error text that it
// replaces without a lock on every feature-report call, so calls on one
// handle are serialised here.

#include "Kestrune/platform/HidBackend.h"

namespace kestrune {

class HidapiBackend final : public HidBackend {
 public:
  HidapiBackend() = default;
  ~HidapiBackend() override;
  HidapiBackend(const HidapiBackend&) = delete;
  HidapiBackend& operator=(const HidapiBackend&) = delete;

  Enumeration Enumerate() override;
  HidHandle Open(const std::string& path) override;
  void Close(HidHandle handle) override;
  bool GetFeature(HidHandle handle, std::uint8_t report[kFeatureReportSize]) override;
  bool SetFeature(HidHandle handle, const std::uint8_t report[kFeatureReportSize]) override;
};

}  // namespace kestrune
