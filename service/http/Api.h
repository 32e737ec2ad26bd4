// SPDX-License-Identifier: Apache-2.0
#pragma once
// The HTTP API and the page: one response per request. The stream
// (/api/v1/stream) and access checks are the server's.
//
//   GET /                     the page (and /app.js, /style.css)
//   GET /healthz              the service's state; 503 while it starts
//   GET /metrics              its figures in the Prometheus text format
//   GET /api/v1/calls         newest first: {"calls": [...], "next_cursor": ...}
//                             q= searches numbers, names and notes
//   GET /api/v1/calls?unreturned=1  {"unreturned": [...]}: missed, not returned
//   GET /api/v1/calls/{id}
//   PUT /api/v1/calls/{id}/note  {"note": "..."}; "" removes it (WriteGuard.h)
//   GET /api/v1/calls.csv     the same filters, as CSV
//   GET /api/v1/boxes         attached boxes, relay targets, and every box the
//                             log has calls of ("logged", newest call first)
//   /api/v1/contacts...       the phone book (ContactsApi.h)
// Errors are {"error": "...", "code": "...", "field": "..."} (ApiError.h)
// with 400, 403, 404, 405, 415 or 503.
//
// Threads: Handle may run on several threads at once.

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/beast/http.hpp>

#include "calls/CallLog.h"
#include "service/ServiceCore.h"
#include "service/ServiceMetrics.h"
#include "service/ServiceObserver.h"
#include "service/http/Responses.h"

namespace kestrune::service {

class ContactsApi;

class Api {
 public:
  // parts: the observers whose figures /healthz and /api/v1/boxes add.
  // metrics: what /metrics serves (none: no /metrics).
  // tls: the page is served over HTTPS, so its own origin is https://.
  Api(calls::CallLog& log, const ServiceCore& core, std::vector<const ServiceObserver*> parts,
      const ServiceMetrics* metrics = nullptr, bool tls = false);
  ~Api();

  Response Handle(const Request& request) const;

  // The most body a request with this header may send; otherwise: the
  // bound for requests that need no more.
  std::uint64_t BodyLimit(const boost::beast::http::request_header<>&, std::uint64_t otherwise) const;

 private:
  Response PutNote(const Request&, const std::string& id) const;

  calls::CallLog& log_;
  const ServiceCore& core_;
  std::vector<const ServiceObserver*> parts_;
  const ServiceMetrics* metrics_;
  bool tls_;
  std::unique_ptr<const ContactsApi> contacts_;
};

}  // namespace kestrune::service
