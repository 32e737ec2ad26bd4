// SPDX-License-Identifier: Apache-2.0
#pragma once
// The HTTP API and the page: one response per request, found in one route
// table (Routes(), described route by route in openapi.json beside this
// file). The stream (/api/v1/stream) and access checks are the server's.
// Writes pass the write guard (WriteGuard.h) on every address. Errors are
// {"error": "...", "code": "...", "field": "..."} (ApiError.h).
//
// Threads: Handle may run on several threads at once.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <boost/beast/http.hpp>

#include "calls/CallLog.h"
#include "service/LineNames.h"
#include "service/ServiceCore.h"
#include "service/ServiceMetrics.h"
#include "service/ServiceObserver.h"
#include "service/http/Responses.h"
#include "service/http/Target.h"

namespace kestrune::service {

class ContactsApi;

class Api {
 public:
  // parts: the observers whose figures /healthz and /api/v1/boxes add.
  // metrics: what /metrics serves (none: no /metrics).
  // tls: the page is served over HTTPS, so its own origin is https://.
  // lines: the names calls and lines are shown with.
  Api(calls::CallLog& log, const ServiceCore& core, std::vector<const ServiceObserver*> parts,
      const ServiceMetrics* metrics = nullptr, bool tls = false, LineNames lines = {});
  ~Api();

  Response Handle(const Request& request) const;

  // One route: its path ("{id}" stands for one segment), the methods it takes
  // (its Allow header), whether it is served while the service starts, the
  // kind of body its writes carry (the write guard's rules), its handler.
  struct Route {
    enum Starting { kWhileStarting, kWhenReady };
    enum Body { kNoBody, kJsonBody, kFileBody };
    using Handler = Response (Api::*)(const Request&, const Target&, const std::string& id) const;
    std::string_view path;
    std::string_view allow;
    Starting starting;
    Body body;
    Handler handler;
  };
  // Every route but the page's files and the stream (the server's), in the
  // order they are matched.
  static std::span<const Route> Routes();

  // The most body a request with this header may send; otherwise: the
  // bound for requests that need no more.
  std::uint64_t BodyLimit(const boost::beast::http::request_header<>&, std::uint64_t otherwise) const;

 private:
  Response Health(const Request&, const Target&, const std::string&) const;
  Response Metrics(const Request&, const Target&, const std::string&) const;
  Response Description(const Request&, const Target&, const std::string&) const;
  Response Calls(const Request&, const Target&, const std::string&) const;
  Response CallsCsv(const Request&, const Target&, const std::string&) const;
  Response OneCall(const Request&, const Target&, const std::string& id) const;
  Response CallUpdates(const Request&, const Target&, const std::string& id) const;
  Response PutNote(const Request&, const Target&, const std::string& id) const;
  Response Stats(const Request&, const Target&, const std::string&) const;
  Response Boxes(const Request&, const Target&, const std::string&) const;
  Response Contacts(const Request&, const Target&, const std::string&) const;
  Response ContactsImport(const Request&, const Target&, const std::string&) const;
  Response ContactsVcf(const Request&, const Target&, const std::string&) const;
  Response ContactsCsv(const Request&, const Target&, const std::string&) const;
  Response OneContact(const Request&, const Target&, const std::string& id) const;

  calls::CallLog& log_;
  const ServiceCore& core_;
  std::vector<const ServiceObserver*> parts_;
  const ServiceMetrics* metrics_;
  bool tls_;
  const LineNames lines_;
  std::unique_ptr<const ContactsApi> contacts_;
};

}  // namespace kestrune::service
