// SPDX-License-Identifier: Apache-2.0
#include "archive/MetricsServer.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "metrics/Exposition.h"
#include "service/http/AccessToken.h"
#include "service/http/HostRule.h"

namespace kestrune::archive {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto kTimeout = std::chrono::seconds(5);

}  // namespace

// Lives on the heap behind state_, so the pointer that the handlers and the thread capture stays
// valid. After the constructor starts the thread, the handlers run on it alone, one at a time, and
// need no lock; render is called there too, so it must tolerate running beside the program's other
// threads.
struct MetricsServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<std::string> token;
  service::HostRule hosts;  // any host until Start allows the loopback names
  Render render;
  std::thread thread;

  // The checks run from Host to token to path to method, and the first that fails decides the
  // answer: a request for an unknown path without the required token gets 401, not 404.
  http::response<http::string_body> Answer(const http::request<http::string_body>& request) const {
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.keep_alive(false);
    auto fail = [&](http::status status, const char* text) {
      response.result(status);
      response.set(http::field::content_type, "text/plain; charset=utf-8");
      response.body() = std::string(text) + "\n";
    };
    const auto host = request[http::field::host];
    if (const auto refusal = hosts.Refusal(request.count(http::field::host), request.version(),
                                           std::string_view(host.data(), host.size()))) {
      fail(http::status::bad_request, refusal->c_str());
    } else if (token && !service::BearerMatches(request[http::field::authorization], *token)) {
      fail(http::status::unauthorized, "a bearer token is required");
      response.set(http::field::www_authenticate, "Bearer");
    } else if (request.target() != "/metrics") {
      fail(http::status::not_found, "only /metrics is served here");
    } else if (request.method() != http::verb::get && request.method() != http::verb::head) {
      fail(http::status::method_not_allowed, "/metrics is read with GET");
      response.set(http::field::allow, "GET, HEAD");
    } else {
      response.set(http::field::content_type, metrics::kContentType);
      response.body() = render();
    }
    // Sets Content-Length from the full body, so it must come before the clearing: a HEAD reply to
    // a 500-byte page announces 500 and carries no body.
    response.prepare_payload();
    if (request.method() == http::verb::head) response.body().clear();
    return response;
  }

  // Exactly one accept or one connection is pending at a time. Each path out of the handlers must
  // therefore call Accept again, or the server stops answering; only operation_aborted ends the
  // chain.
  void Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec)
        Serve(std::make_shared<beast::tcp_stream>(std::move(socket)));
      else
        Accept();
    });
  }

  // One connection, one request, then the next accept.
  void Serve(std::shared_ptr<beast::tcp_stream> stream) {
    // Buffer, parser and stream must outlive this function, so the completion handler shares their
    // ownership.
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto parser = std::make_shared<http::request_parser<http::string_body>>();
    // A request over either limit ends as a read error: the connection is dropped without a reply
    // and the next is accepted.
    parser->header_limit(8 * 1024);
    parser->body_limit(1024);
    // Connections are served one by one, so a silent client would block the others. The expiry
    // arrives as beast::error::timeout, not operation_aborted, and so leads on to the next accept.
    stream->expires_after(kTimeout);
    http::async_read(
        *stream, *buffer, *parser, [this, stream, buffer, parser](beast::error_code ec, size_t) {
          if (ec) {
            if (ec != asio::error::operation_aborted) Accept();
            return;
          }
          auto response =
              std::make_shared<http::response<http::string_body>>(Answer(parser->get()));
          // Gives the write its own five seconds instead of what the read left over.
          stream->expires_after(kTimeout);
          http::async_write(*stream, *response,
                            [this, stream, response](beast::error_code ec, size_t) {
                              if (ec == asio::error::operation_aborted) return;
                              beast::error_code ignored;
                              stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
                              Accept();
                            });
        });
  }
};

MetricsServer::MetricsServer(const service::ListenAddress& listen, std::optional<std::string> token,
                             Render render)
    : state_(std::make_unique<State>()) {
  state_->token = std::move(token);
  state_->render = std::move(render);
  beast::error_code ec;
  // Takes only a literal address; a name such as localhost is not resolved and throws below.
  const tcp::endpoint endpoint(asio::ip::make_address(listen.host, ec), listen.port);
  if (ec) throw std::runtime_error("metrics_listen: " + listen.host + " is not an IP address");
  auto& acceptor = state_->acceptor;
  // Each step runs only if the one before succeeded, so ec keeps the first failure for the
  // message. Listening here, before the thread exists, lets a port in use reach the caller as an
  // exception.
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error("cannot listen for /metrics on " + listen.host + ":" +
                             std::to_string(listen.port) + ": " + ec.message());
  // Comes after the bind because Port() reads the bound socket: with port 0 configured, it gives
  // the port the system chose.
  if (!state_->token) state_->hosts.Allow(endpoint.address(), listen.host, Port());
  // The first accept must be queued before the thread starts, as io.run() returns at once when it
  // has no work.
  state_->Accept();
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

MetricsServer::~MetricsServer() {
  // Makes run() return without waiting for a connection in progress; the join then ensures that no
  // handler still uses the state when it is destroyed.
  state_->io.stop();
  state_->thread.join();
}

unsigned short MetricsServer::Port() const { return state_->acceptor.local_endpoint().port(); }

}  // namespace kestrune::archive
