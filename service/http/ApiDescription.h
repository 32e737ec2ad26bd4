// SPDX-License-Identifier: Apache-2.0
// The OpenAPI 3.1 description of the HTTP API (service/http/openapi.json),
// compiled in and served at /api/v1/openapi.json.
#pragma once

#include <string_view>

namespace kestrune::service {

std::string_view ApiDescriptionJson();

}  // namespace kestrune::service
