// SPDX-License-Identifier: Apache-2.0
#pragma once
// The HTTP API and the page: one response per request, found in one route
// table (Routes(), described route by route in openapi.json beside this
// file), which also holds the role each route needs for reads and for
// writes, checked here for every route. Who the caller is (AccessPolicy) and
// the stream (/api/v1/stream) and sign-in (/api/v1/session) are the server's.
// Every write that succeeds is kept in the audit with who made it.
// Writes pass the write guard (WriteGuard.h) on every address. Errors are
// {"error": "...", "code": "...", "field": "..."} (ApiError.h).
//
// Threads: Handle may run on several threads at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <boost/beast/http.hpp>

#include "accounts/AccountStore.h"
#include "calls/CallLog.h"
#include "service/LineNames.h"
#include "service/ServiceCore.h"
#include "service/ServiceMetrics.h"
#include "service/ServiceObserver.h"
#include "service/http/AccessPolicy.h"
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
  // accounts: where writes are audited and /api/v1/audit reads (none: no audit).
  Api(calls::CallLog& log, const ServiceCore& core, std::vector<const ServiceObserver*> parts,
      const ServiceMetrics* metrics = nullptr, bool tls = false, LineNames lines = {},
      accounts::AccountStore* accounts = nullptr);
  ~Api();

  Response Handle(const Request& request, const Caller& caller) const;

  // Sends a webhook's failed deliveries again: how many, or nothing for no
  // webhook of that name. Set before the server starts; none: no webhooks.
  using ResendWebhook = std::function<std::optional<std::size_t>(const std::string& name)>;
  void SetResendWebhook(ResendWebhook resend) { resendWebhook_ = std::move(resend); }

  // One route: its path ("{id}" stands for one segment), the methods it takes
  // (its Allow header), whether it is served while the service starts, the
  // kind of body its writes carry (the write guard's rules), its handler,
  // and the least role that may read it (GET, HEAD) and write it (the
  // rest). A route that names no roles is the admin's alone.
  struct Route {
    enum Starting { kWhileStarting, kWhenReady };
    enum Body { kNoBody, kJsonBody, kFileBody };
    using Handler = Response (Api::*)(const Request&, const Target&, const std::string& id) const;
    std::string_view path;
    std::string_view allow;
    Starting starting;
    Body body;
    Handler handler;
    accounts::Role reads = accounts::Role::kAdmin;
    accounts::Role writes = accounts::Role::kAdmin;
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
  Response AuditLog(const Request&, const Target&, const std::string&) const;
  void Audit(const Request&, const Caller&, const Response&) const;
  Response Webhooks(const Request&, const Target&, const std::string&) const;
  Response WebhookResend(const Request&, const Target&, const std::string& name) const;

  calls::CallLog& log_;
  const ServiceCore& core_;
  std::vector<const ServiceObserver*> parts_;
  const ServiceMetrics* metrics_;
  bool tls_;
  const LineNames lines_;
  std::unique_ptr<const ContactsApi> contacts_;
  accounts::AccountStore* accounts_;
  ResendWebhook resendWebhook_;
};

}  // namespace kestrune::service
