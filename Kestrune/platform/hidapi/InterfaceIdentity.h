// SPDX-License-Identifier: Apache-2.0
#pragma once
// The identity of a HID interface, from the path hidapi lists it under: the
// same while the device stays attached, different after it is plugged in
// again. Empty when it cannot be had (the interface is then passed over).
//
// Linux: the sysfs path of the HID device behind the hidraw node, e.g.
// /sys/devices/.../0003:16D0:0D25.0001; its instance suffix grows with every
// attachment, while hidraw node numbers are reused.
// macOS: the path itself, which names the IOService registry entry, and a
// registry entry is made afresh for every attachment.

#include <filesystem>
#include <string>

namespace kestrune {

std::string InterfaceIdentity(const std::string& path);

#if defined(__linux__)
// InterfaceIdentity with the sysfs tree at sysfsRoot (normally /sys).
std::string HidrawIdentity(const std::string& hidrawPath, const std::filesystem::path& sysfsRoot);
#endif

}  // namespace kestrune
