// SPDX-License-Identifier: Apache-2.0
#pragma once
// Home Assistant MQTT discovery, device-based: one retained config message per device
// on <discovery_prefix>/device/<object id>/config, holding the device, the origin,
// the availability topic (<prefix>/status) and the device's components.
//   The service's device: sensors for the last caller and the last call's duration.
//   One device per box, linked to the service's device (via_device): a connectivity
//   binary sensor, and per line an event entity (ring, incoming, answered, missed,
//   ended, outgoing) and a binary sensor that is on while the line rings. A box's
//   entities are available while the service is online and the box connected
//   (availability_mode all); its connectivity sensor while the service is online.
// Pure functions.

#include <string>

#include <nlohmann/json.hpp>

#include "service/LineNames.h"
#include "service/mqtt/Topics.h"

namespace kestrune::mqtt {

struct DiscoveryContext {
  std::string discoveryPrefix;  // non-empty
  std::string site;
  Topics topics;
  std::string version;  // of this software, for the origin
  // The names of the line entities; their unique ids stay the line's number.
  service::LineNames lines;
};

struct DiscoveryMessage {
  std::string topic;
  nlohmann::json payload;
};

DiscoveryMessage ServiceDiscovery(const DiscoveryContext& context);
DiscoveryMessage BoxDiscovery(const DiscoveryContext& context, const BoxRecord& box);

// The device identifier of the service, which box devices name as via_device: one
// to one with the site name (letters, digits, '-', '_' and '.'), and for a name
// without '.' the id it has always had, kestrune_<site>.
std::string ServiceDeviceId(const std::string& site);

}  // namespace kestrune::mqtt
