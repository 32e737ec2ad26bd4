// SPDX-License-Identifier: Apache-2.0
#pragma once
// The request and response types of the HTTP layer, and the answers every
// part of it shares: the headers each answer carries and the error form.
//
// Pure; any thread.

#include <exception>
#include <string>

#include <boost/beast/http.hpp>
#include "service/http/ApiError.h"

namespace kestrune::service {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// {"error": message, "code": code, "field": field (where there is one)}
// with the error's status.
Response ErrorResponse(const ApiError&, unsigned version, bool keepAlive);
// The same for a status alone, with that status's plain code.
Response ErrorResponse(boost::beast::http::status status, const std::string& message,
                       unsigned version, bool keepAlive);

// 503 disk_full for a write the call log's full disk refused (logged as an
// error with the log's reason).
Response DiskFullResponse(const Request&, const std::exception& reason);

// A response with the headers every answer of the API carries.
Response ApiResponse(const Request&, boost::beast::http::status, std::string contentType,
                     std::string body);

}  // namespace kestrune::service
