// SPDX-License-Identifier: Apache-2.0
#include "service/http/ApiError.h"

#include <charconv>
#include <cstddef>
#include <iterator>

namespace kestrune::service {

namespace http = boost::beast::http;

namespace {

// Ties each ErrorCode to its stable name and HTTP status in one table. CodeName and StatusOf use
// the enum's value as the index, while CodeForStatus scans the same rows the other way. A
// compile-time check holds the rows to the enum's order, which the indexing relies on. The
// parameter helpers report bad input as an ApiError whose code has its row here too.
struct CodeEntry {
  ErrorCode code;
  std::string_view name;
  http::status status;
};

constexpr CodeEntry kCodes[] = {
    {ErrorCode::kBadRequest, "bad_request", http::status::bad_request},
    {ErrorCode::kBadParameter, "bad_parameter", http::status::bad_request},
    {ErrorCode::kBadBody, "bad_body", http::status::bad_request},
    {ErrorCode::kUnauthorized, "unauthorized", http::status::unauthorized},
    {ErrorCode::kForbidden, "forbidden", http::status::forbidden},
    {ErrorCode::kNotFound, "not_found", http::status::not_found},
    {ErrorCode::kMethodNotAllowed, "method_not_allowed", http::status::method_not_allowed},
    {ErrorCode::kTimeout, "timeout", http::status::request_timeout},
    {ErrorCode::kTooLarge, "too_large", http::status::payload_too_large},
    {ErrorCode::kUnsupportedMediaType, "unsupported_media_type", http::status::unsupported_media_type},
    {ErrorCode::kHeadersTooLarge, "headers_too_large", http::status::request_header_fields_too_large},
    {ErrorCode::kInternal, "internal", http::status::internal_server_error},
    {ErrorCode::kStarting, "starting", http::status::service_unavailable},
    {ErrorCode::kBusy, "busy", http::status::service_unavailable},
    {ErrorCode::kDiskFull, "disk_full", http::status::service_unavailable},
    {ErrorCode::kTooManyAttempts, "too_many_attempts", http::status::too_many_requests},
};

constexpr bool InEnumOrder() {
  for (std::size_t i = 0; i < std::size(kCodes); ++i)
    if (static_cast<std::size_t>(kCodes[i].code) != i) return false;
  return true;
}
// The length check names the last enumerator, so a code added after kTooManyAttempts needs both
// its row above and its name here.
static_assert(InEnumOrder() && std::size(kCodes) == static_cast<std::size_t>(ErrorCode::kTooManyAttempts) + 1);

const CodeEntry& EntryOf(ErrorCode code) { return kCodes[static_cast<std::size_t>(code)]; }

}  // namespace

std::string_view CodeName(ErrorCode code) { return EntryOf(code).name; }

http::status StatusOf(ErrorCode code) { return EntryOf(code).status; }

// A 503 is answered before the scan because kStarting's row comes ahead of kBusy's and would match
// first.
ErrorCode CodeForStatus(http::status status) {
  // The first code of a status is its plain form: 400 bad_request, 503 busy
  // (a 503 for a start or a full disk says so with its own code).
  if (status == http::status::service_unavailable) return ErrorCode::kBusy;
  for (const CodeEntry& entry : kCodes)
    if (entry.status == status) return entry.code;
  // A status without a row, such as 418, becomes kInternal, so StatusOf of the result can differ
  // from the status passed in.
  return ErrorCode::kInternal;
}

ApiError BadParameter(const std::string& name, const std::string& reason) {
  return ApiError(ErrorCode::kBadParameter, name + ": " + reason, name);
}

int IntegerParameter(const std::string& name, const std::string& text, int min, int max) {
  int value = 0;
  const char* end = text.data() + text.size();
  // from_chars skips no spaces, takes no plus sign and reports overflow through ec. It stops at
  // the first character it can't use: "12x" gives 12 with ptr at the x, so the ptr != end test
  // refuses it.
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
    throw BadParameter(name, "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  return value;
}

}  // namespace kestrune::service
