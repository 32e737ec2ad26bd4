// SPDX-License-Identifier: Apache-2.0
#pragma once
// The HTTP server on Boost.Beast: one acceptor, sessions on strands of one
// io_context (run by however many threads the owner gives it), so thousands of
// open streams need no thread each. One file a role: this listener
// (HttpServer.cpp), the request session (HttpSession.h), the stream session
// (StreamSession.h), a TLS connection before its first bytes (TlsGreeting.h),
// what they share (ServerShared.h), who a request comes from (AccessPolicy.h)
// and the Host rule it shares with the archive's metrics server (HostRule.h).
//
// Bounds: connections at once, TLS handshakes under way and the time each may
// take, header and body sizes, the time to receive a request and to write a
// response, and each stream's queue and the time it may stay behind. A connection over a bound gets its error (400, 401, 405, 413,
// 431) or is closed; the others go on. At the connection bound a new
// connection is still served: one waiting for a request, else a stream far
// behind, is closed for it (ConnectionTable); when there is none, a new stream
// is answered 503 with Retry-After and no live stream is closed.
//
// Access: who a request comes from is the access policy's (AccessPolicy.h:
// the token file's token, API tokens, sessions, the loopback rule); what each
// role may do is the route table's (Api.h), the stream's is a viewer's.
// Without a token (loopback only) the Host header must name this service, so
// that pages of other sites cannot reach it through a name that resolves to
// loopback (HostRule.h).
//
// TLS: with credentials every connection begins with a TLS handshake, once
// the client has sent its first bytes (a connection that sends nothing holds
// no TLS state and waits like one for a request); the handshakes have their
// own time-out and bound. A client that speaks plain HTTP to the port fails
// the handshake and is closed. Each connection keeps the certificate it was
// accepted with (TlsCredentials).
//
// Threads: construct, Start and Stop on one thread; the rest runs on the
// io_context's threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "service/Config.h"
#include "service/ServiceCore.h"
#include "service/StreamHub.h"
#include "accounts/AccountStore.h"
#include "service/http/AccessPolicy.h"
#include "service/http/Api.h"
#include "service/http/TlsCredentials.h"

namespace kestrune::service {

struct ServerSettings {
  ListenAddress listen;
  std::optional<std::string> token;             // the token file's: an admin token, needed off loopback
  std::shared_ptr<accounts::AccountStore> accounts;  // accounts, API tokens; none: the token alone
  bool trustLoopback = false;                   // loopback acts as admin, accounts or none
  SessionTable::Settings sessions;
  SignInLimiter::Settings signIns;
  std::shared_ptr<const TlsCredentials> tls;    // HTTPS when set, else plain HTTP
  std::size_t maxConnections = 4096;
  std::chrono::milliseconds requestTimeout{10000};  // idle keep-alive or a slow request
  std::chrono::milliseconds writeTimeout{30000};
  // TLS: a connection costs its TLS state only once the client's first bytes
  // have come (until then it waits like one for a request); its handshake then
  // has this long, and at most this many are under way at once (HandshakeLimit).
  std::chrono::milliseconds handshakeTimeout{5000};
  std::size_t maxHandshakes = 128;
  std::uint32_t headerLimit = 8 * 1024;
  std::uint64_t bodyLimit = 4 * 1024;           // where Api::BodyLimit allows no more
  std::size_t streamQueueFrames = 2048;         // a stream that falls further behind is dropped
  std::size_t streamQueueBytes = 4 * 1024 * 1024;
  // A stream that has not written, within this time, what was queued when it
  // was found behind is dropped (a client that reads too slowly or not at all).
  std::chrono::milliseconds streamDrainTimeout{30000};
  std::chrono::milliseconds keepAliveComment{15000};
};

struct ServerShared;

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, ServerSettings settings, const Api& api, StreamHub& hub,
             const ServiceCore& core);
  ~HttpServer();

  // Binds and listens; throws boost::system::system_error when it cannot.
  void Start();
  // Stops accepting (once the io_context runs it); streams end through the
  // hub's Stop.
  void Stop();
  boost::asio::ip::tcp::endpoint Endpoint() const;
  std::size_t Connections() const;

 private:
  void Accept();
  void KeepAliveLoop();
  void SweepLoop();
  void ReturnMemoryLoop(std::uint64_t endedBefore);

  boost::asio::io_context& io_;
  std::shared_ptr<ServerShared> shared_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer keepAlive_;
  boost::asio::steady_timer sweep_;
  boost::asio::steady_timer acceptRetry_;
  boost::asio::steady_timer returnMemory_;
  boost::asio::ip::tcp::endpoint endpoint_;  // set by Start
};

}  // namespace kestrune::service
