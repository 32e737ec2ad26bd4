// SPDX-License-Identifier: Apache-2.0
// Any bytes as a call message from the broker, as the archive and monitor
// --mqtt read it: refused (a parse error or a malformed call), or a call that
// the publisher's JSON writes back as the same call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "calls/CallJson.h"

using namespace kestrune::calls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = nlohmann::json::parse(std::string(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (!json.is_object()) return 0;
  Call call;
  try {
    call = CallFromJson(json);
  } catch (const nlohmann::json::exception&) {
    return 0;
  } catch (const std::invalid_argument&) {
    return 0;
  }
  if (CallFromJson(nlohmann::json::parse(ToJson(call).dump())) != call) std::abort();
  return 0;
}
