// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/hidapi/InterfaceIdentity.h"

namespace kestrune {

std::string InterfaceIdentity(const std::string& path) { return path; }

}  // namespace kestrune
