// SPDX-License-Identifier: Apache-2.0
#pragma once
// What every connection of the HTTP server shares: its settings, the API, the
// stream hub, the access policy and the table of connections; and the
// transport helpers of the sessions (HttpServer.cpp, HttpSession.h,
// StreamSession.h, TlsGreeting.h).
//
// Threads: the members are the server's; each says how it is guarded.

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

#include "calls/TerminalText.h"
#include "logging/Log.h"
#include "service/http/ConnectionTable.h"
#include "service/http/FreedMemory.h"
#include "service/http/HandshakeLimit.h"
#include "service/http/HostRule.h"
#include "service/http/Target.h"
#include "service/web/WebAssets.h"
#include "text/AsciiCase.h"
#include "service/http/HttpServer.h"

namespace kestrune::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

struct ServerShared {
  ServerShared(ServerSettings settings, const Api& api, StreamHub& hub, const ServiceCore& core)
      : settings(std::move(settings)),
        api(api),
        hub(hub),
        core(core),
        access(this->settings.accounts, {.tokenFileToken = this->settings.token,
                                         .openLoopback = !this->settings.token,
                                         .trustLoopback = this->settings.trustLoopback,
                                         .tls = this->settings.tls != nullptr,
                                         .sessions = this->settings.sessions,
                                         .signIns = this->settings.signIns}),
        table(this->settings.maxConnections),
        handshakes(this->settings.maxHandshakes) {}
  ServerSettings settings;
  const Api& api;
  StreamHub& hub;
  const ServiceCore& core;
  AccessPolicy access;
  HostRule hosts;  // set by Start, before the first connection
  ConnectionTable table;
  HandshakeLimit handshakes;
  std::atomic<std::uint64_t> sessionsEnded{0};  // HTTP sessions (and the TLS they held) freed
};

namespace server {

inline constexpr std::string_view kStreamPath = "/api/v1/stream";
inline constexpr std::string_view kSessionPath = "/api/v1/session";
// Over TLS, browsers that have seen the service keep to https:// for a year.
inline constexpr std::string_view kStrictTransportValue = "max-age=31536000";

template <class Stream>
constexpr bool kIsTls = std::is_same_v<Stream, TlsStream>;

// What a stream runs on once it has begun: the bare socket in plain HTTP (a
// stream has no time-outs of its own), the TLS stream over TLS.
template <class Stream>
using StreamTransport = std::conditional_t<kIsTls<Stream>, TlsStream, tcp::socket>;

template <class Stream>
tcp::socket& SocketOf(Stream& stream) {
  if constexpr (std::is_same_v<Stream, tcp::socket>)
    return stream;
  else
    return beast::get_lowest_layer(stream).socket();
}

// Ends the connection at once: no TLS close_notify, which would need a round
// trip the peer may never make.
template <class Stream>
void CloseSocket(Stream& stream) {
  beast::error_code ignored;
  SocketOf(stream).shutdown(tcp::socket::shutdown_both, ignored);
  SocketOf(stream).close(ignored);
}

// One stream client: batches of frames queue here and go out in one write. A
// client is dropped when its queue outgrows the bound, or when it has not
// caught up, within the drain time-out, with what was queued when the
// server's sweep found it behind (it reads slower than frames come, or not at
// all); it resumes with its Last-Event-ID. Idle, it holds its socket, one
// pending read and a few pointers: no timer, no buffer of its own.

}  // namespace server
}  // namespace kestrune::service
