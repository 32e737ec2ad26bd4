// SPDX-License-Identifier: Apache-2.0
#include <system_error>

#include "Kestrune/platform/hidapi/InterfaceIdentity.h"

namespace kestrune {

std::string HidrawIdentity(const std::string& hidrawPath, const std::filesystem::path& sysfsRoot) {
  const std::filesystem::path node = std::filesystem::path(hidrawPath).filename();
  if (node.empty()) return {};
  std::error_code error;
  const std::filesystem::path device =
      std::filesystem::canonical(sysfsRoot / "class" / "hidraw" / node / "device", error);
  return error ? std::string() : device.string();
}

std::string InterfaceIdentity(const std::string& path) { return HidrawIdentity(path, "/sys"); }

}  // namespace kestrune
