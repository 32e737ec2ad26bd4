// SPDX-License-Identifier: Apache-2.0
#include "service/BoxJson.h"

#include "calls/CallJson.h"

namespace kestrune::service {

nlohmann::json ToJson(const BoxInfo& box) {
  return {{"slot", box.slot},
          {"identity", box.identity},
          {"firmware", box.firmware},
          {"device_number", box.deviceNumber},
          {"lines", box.lines},
          {"connected_since", calls::FormatUtc(box.connectedSince)},
          {"virtual", box.virtualBox},
          {"connected", box.connected}};
}

}  // namespace kestrune::service
