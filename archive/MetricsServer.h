// SPDX-License-Identifier: Apache-2.0
#pragma once
// A small HTTP server for GET /metrics alone (Boost.Beast), on a thread of its own.
// Access as for the service's API: on a loopback address no token is asked, but the
// Host header must name this server, so that a page of another site cannot read it
// through a name that resolves to loopback; with a token every request needs
// "Authorization: Bearer <token>". A request gets 5 seconds to arrive and its
// answer 5 seconds to leave; connections are served one at a time, which a scraper
// every few seconds never notices.
//
// Threads: construct and destroy on one thread; `render` runs on the server's
// thread and must be safe there.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "service/Config.h"

namespace kestrune::archive {

class MetricsServer {
 public:
  using Render = std::function<std::string()>;
  // Binds and starts serving; throws std::runtime_error when the address cannot
  // be bound.
  MetricsServer(const service::ListenAddress& listen, std::optional<std::string> token,
                Render render);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  unsigned short Port() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrune::archive
