// SPDX-License-Identifier: Apache-2.0
#pragma once
// One webhook's settings, as a [[webhook]] table of the service's config file
// gives them, with every default applied and the secret already read. The
// secret is held only here and used only to sign; nothing prints it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "calls/Call.h"

namespace kestrune::webhook {

enum class BodyFormat { Json, Form };

struct WebhookSettings {
  std::string name;
  std::string url;             // http:// or https://
  std::string caFile;          // empty: the system's CAs
  std::set<std::string> results;  // empty: every call update
  std::set<std::string> events;   // library events posted as they come: "ring", "caller-id"
  BodyFormat format = BodyFormat::Json;
  std::vector<std::pair<std::string, std::string>> headers;
  int timeoutSeconds = 5;      // the whole request's hard deadline
  std::optional<std::string> secret;
  int64_t maxAgeMs = 24 * 3600 * 1000LL;  // retried this long, then kept as failed
  size_t outboxMax = 100000;
  int64_t retryFirstMs = 1000, retryMaxMs = 60000;  // the back-off's first and longest step

  // The outbox sinks of its deliveries and of those it gave up on.
  std::string Sink() const { return "webhook:" + name; }
  std::string FailedSink() const { return "webhook:" + name + "/failed"; }
  // The URL as logs and /healthz show it: no user, password or query.
  std::string ShownUrl() const;
};

// The kinds of update `results` may name: "missed", "answered", "ended",
// "outgoing", "ringing".
bool WantsUpdate(const WebhookSettings&, const calls::Call&);

// Reads the [[webhook]] tables of `file`. Throws service::ConfigError naming
// the file, the line and the key.
std::vector<WebhookSettings> ParseWebhooks(const std::vector<toml::table>& tables,
                                           const std::string& file);

}  // namespace kestrune::webhook
