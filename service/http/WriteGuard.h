// SPDX-License-Identifier: Apache-2.0
#pragma once
// Writes from another site are refused on every address, token or none: a
// page elsewhere can make the user's browser send requests to this service
// (a form post, a fetch), and on loopback no token stands in its way.
//
// A write is let through only when nothing says it came from another site:
// Sec-Fetch-Site, where the browser sends it, is same-origin or none (a
// same-site page on another port or subdomain is another origin too); an
// Origin, where present, is this service's own (its scheme and the Host the
// server already checked); and a body is JSON with Content-Type
// application/json, which no form can send and no page can send elsewhere
// without a preflight this service never grants.

#include <optional>
#include <string>
#include <string_view>

#include "service/http/Responses.h"

namespace kestrune::service {

// Why the write is refused (for a 403 or 415), or nullopt to let it through.
struct WriteRefusal {
  boost::beast::http::status status;
  std::string message;
};
// scheme: the service's own, "http" or "https".
std::optional<WriteRefusal> RefuseForeignWrite(const Request&, bool jsonBody, std::string_view scheme);

}  // namespace kestrune::service
