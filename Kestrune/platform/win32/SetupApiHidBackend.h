// SPDX-License-Identifier: Apache-2.0
#pragma once
// HID interfaces through SetupAPI, the configuration manager and hid.dll.
//
// Enumerate lists the present interfaces of the HID class (at most 128), each
// with its device path, the instance ID of its parent device node as identity
// (of its own device node where the system cannot name the parent),
// and the vendor and product IDs, which it reads by opening the interface and
// closing it again. Interfaces that cannot be opened or whose attributes cannot
// be read are left out (the system lists HID devices of its own beside the
// boxes); a detail record of 300 bytes or more is left out with its size as a
// notice.
//
// Handles are opened for reading and writing, shared, overlapped. Feature
// reports go through HidD_GetFeature / HidD_SetFeature, which may run on one
// handle from two threads at once.

#include "Kestrune/platform/HidBackend.h"

namespace kestrune {

class SetupApiHidBackend final : public HidBackend {
 public:
  static constexpr unsigned kMaxInterfaces = 128;
  static constexpr unsigned kMaxDetailSize = 300;

  Enumeration Enumerate() override;
  HidHandle Open(const std::string& path) override;
  void Close(HidHandle handle) override;
  bool GetFeature(HidHandle handle, std::uint8_t report[kFeatureReportSize]) override;
  bool SetFeature(HidHandle handle, const std::uint8_t report[kFeatureReportSize]) override;
};

}  // namespace kestrune
