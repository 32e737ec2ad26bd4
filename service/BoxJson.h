// SPDX-License-Identifier: Apache-2.0
#pragma once
// A box as JSON: slot, identity, firmware, device_number, lines,
// connected_since (ISO 8601 UTC), virtual, connected.

#include <nlohmann/json.hpp>

#include "service/ServiceObserver.h"

namespace kestrune::service {

nlohmann::json ToJson(const BoxInfo&);

}  // namespace kestrune::service
