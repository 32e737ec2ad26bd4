// SPDX-License-Identifier: Apache-2.0
#include "service/http/WriteGuard.h"

#include <algorithm>

#include "text/AsciiCase.h"

namespace kestrune::service {
namespace {

namespace http = boost::beast::http;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<WriteRefusal> RefuseForeignWrite(const Request& request, bool jsonBody, std::string_view scheme) {
  if (request.count("Sec-Fetch-Site") > 0) {
    const std::string site = text::AsciiLower(Trim(request["Sec-Fetch-Site"]));
    if (site != "same-origin" && site != "none")
      return WriteRefusal{http::status::forbidden, "a write from another site is refused"};
  }
  if (request.count(http::field::origin) > 0) {
    const std::string origin = text::AsciiLower(Trim(request[http::field::origin]));
    if (request.count(http::field::origin) > 1 ||
        origin !=
            std::string(scheme) + "://" + text::AsciiLower(Trim(request[http::field::host])))
      return WriteRefusal{http::status::forbidden, "a write from another origin is refused"};
  }
  if (jsonBody) {
    const std::string type = text::AsciiLower(request[http::field::content_type]);
    const std::string_view media = Trim(std::string_view(type).substr(0, type.find(';')));
    if (media != "application/json")
      return WriteRefusal{http::status::unsupported_media_type,
                          "the body must be JSON sent as Content-Type: application/json"};
  }
  return std::nullopt;
}

}  // namespace kestrune::service
