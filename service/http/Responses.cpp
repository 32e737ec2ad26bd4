// SPDX-License-Identifier: Apache-2.0
#include "service/http/Responses.h"

#include "calls/EventFormat.h"
#include "calls/TerminalText.h"
#include "logging/Log.h"

#include <nlohmann/json.hpp>

namespace kestrune::service {

namespace http = boost::beast::http;

// Keep-alive and the HTTP version follow the request. prepare_payload() comes last because it
// derives Content-Length from the body as it stands; a body changed after it would go out with the
// old length.
Response ApiResponse(const Request& request, http::status status, std::string contentType, std::string body) {
  Response response{status, request.version()};
  response.set(http::field::content_type, contentType);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

Response ErrorResponse(const ApiError& error, unsigned version, bool keepAlive) {
  Response response{StatusOf(error.Code()), version};
  response.set(http::field::content_type, "application/json");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.keep_alive(keepAlive);
  nlohmann::json body{{"error", error.what()}, {"code", CodeName(error.Code())}};
  // The key is left out when the error names no field, so a client must test for "field" before
  // reading it.
  if (!error.Field().empty()) body["field"] = error.Field();
  response.body() = calls::DumpJson(body);
  response.prepare_payload();
  return response;
}

Response ErrorResponse(http::status status, const std::string& message, unsigned version, bool keepAlive) {
  // The other overload does the work: the status is turned into a code for the JSON, and that code
  // into a status again, which need not be the one passed in. Setting the result afterwards
  // touches only the status line, so the body and its length stay valid.
  Response response = ErrorResponse(ApiError(CodeForStatus(status), message), version, keepAlive);
  // A status of no code of its own keeps its number.
  response.result(status);
  return response;
}

Response DiskFullResponse(const Request& request, const std::exception& reason) {
  // The exception's own text goes to the log alone; the client gets the fixed sentence below.
  logging::Error(calls::TerminalText(reason.what()));
  return ErrorResponse(ApiError(ErrorCode::kDiskFull,
                                "the disk holding the call log is full: nothing was stored; make room and try again"),
                       request.version(), request.keep_alive());
}

}  // namespace kestrune::service
