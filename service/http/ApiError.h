// SPDX-License-Identifier: Apache-2.0
#pragma once
// Every refusal of the HTTP API: its status, a stable code that programs and
// the page's languages key on (never on the English message), the message,
// and the part of the request at fault (a parameter's or a body field's
// name) where there is one. Handlers throw ApiError; the server turns it into
// {"error": message, "code": code, "field": field}.
//
// Pure; any thread.

#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/beast/http/status.hpp>

namespace kestrune::service {

enum class ErrorCode {
  kBadRequest,            // 400: the request itself (target, Host, headers, framing)
  kBadParameter,          // 400: a query parameter; field names it
  kBadBody,               // 400: the body; field names the part at fault where one is
  kUnauthorized,          // 401: no credentials, or none of the service's
  kForbidden,             // 403: a write from another site, or a role too low for the route
  kNotFound,              // 404
  kMethodNotAllowed,      // 405
  kTimeout,               // 408: the request did not arrive in time
  kTooLarge,              // 413: the body is over its bound
  kUnsupportedMediaType,  // 415
  kHeadersTooLarge,       // 431
  kInternal,              // 500
  kStarting,              // 503: the service is starting
  kBusy,                  // 503: try again later (Retry-After)
  kDiskFull,              // 503: the call log's disk refused a write; nothing was stored
  kTooManyAttempts,       // 429: too many failed sign-ins (Retry-After)
};

// "bad_parameter", ...: snake_case, stable across releases.
std::string_view CodeName(ErrorCode);
boost::beast::http::status StatusOf(ErrorCode);
// The code of an answer made from a status alone (the transport's errors).
ErrorCode CodeForStatus(boost::beast::http::status);

class ApiError : public std::runtime_error {
 public:
  ApiError(ErrorCode code, const std::string& message, std::string field = {})
      : std::runtime_error(message), code_(code), field_(std::move(field)) {}

  ErrorCode Code() const { return code_; }
  const std::string& Field() const { return field_; }

 private:
  ErrorCode code_;
  std::string field_;
};

// A query parameter's refusal: "name: reason", with name as its field.
ApiError BadParameter(const std::string& name, const std::string& reason);
// The parameter's whole number in [min, max]; else throws BadParameter.
int IntegerParameter(const std::string& name, const std::string& text, int min, int max);

}  // namespace kestrune::service
