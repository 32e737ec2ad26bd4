// SPDX-License-Identifier: Apache-2.0
// The listener: accepts connections, hands each to its session (TlsGreeting.h,
// HttpSession.h), and runs the server's periodic work.
#include "service/http/HttpServer.h"

#include "service/http/FreedMemory.h"
#include "service/http/TlsGreeting.h"

namespace kestrune::service {

using server::CloseSocket;
using server::HttpSession;
using server::TlsGreeting;

HttpServer::HttpServer(asio::io_context& io, ServerSettings settings, const Api& api, StreamHub& hub,
                       const ServiceCore& core)
    : io_(io),
      shared_(std::make_shared<ServerShared>(std::move(settings), api, hub, core)),
      acceptor_(asio::make_strand(io)),
      keepAlive_(acceptor_.get_executor()),
      sweep_(acceptor_.get_executor()),
      acceptRetry_(acceptor_.get_executor()),
      returnMemory_(acceptor_.get_executor()) {}

HttpServer::~HttpServer() = default;

void HttpServer::Start() {
  const auto& listen = shared_->settings.listen;
  const tcp::endpoint endpoint(asio::ip::make_address(listen.host), listen.port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  if (endpoint.address().is_v6()) acceptor_.set_option(asio::ip::v6_only(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  endpoint_ = acceptor_.local_endpoint();
  if (shared_->settings.tls) MapLargeBlocksApart();
  if (!shared_->settings.token) shared_->hosts.Allow(endpoint.address(), listen.host, endpoint_.port());
  Accept();
  KeepAliveLoop();
  SweepLoop();
  ReturnMemoryLoop(0);
}

void HttpServer::Stop() {
  // The acceptor and both timers live on one strand.
  asio::post(acceptor_.get_executor(), [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    keepAlive_.cancel();
    sweep_.cancel();
    acceptRetry_.cancel();
    returnMemory_.cancel();
  });
}

tcp::endpoint HttpServer::Endpoint() const { return endpoint_; }

std::size_t HttpServer::Connections() const { return shared_->table.Count(); }

void HttpServer::Accept() {
  acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors or memory for a moment: try again shortly rather
      // than spin.
      acceptRetry_.expires_after(std::chrono::milliseconds(100));
      acceptRetry_.async_wait([this](beast::error_code waitEc) {
        if (!waitEc) Accept();
      });
      return;
    }
    if (auto slot = shared_->table.Admit()) {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      if (shared_->settings.tls)
        std::make_shared<TlsGreeting>(std::move(socket), shared_->settings.tls->Current(), shared_, std::move(slot))
            ->Run();
      else
        std::make_shared<HttpSession<beast::tcp_stream>>(std::move(socket), shared_, std::move(slot))->Run();
    } else {
      beast::error_code ignored;
      socket.close(ignored);
    }
    Accept();
  });
}

void HttpServer::KeepAliveLoop() {
  keepAlive_.expires_after(shared_->settings.keepAliveComment);
  keepAlive_.async_wait([this](beast::error_code ec) {
    if (ec) return;
    shared_->hub.KeepAlive();
    KeepAliveLoop();
  });
}

// One pass over every stream for those that fell behind, instead of a timer
// per write: a few times within the drain time-out.
void HttpServer::SweepLoop() {
  const auto period = std::clamp<std::chrono::milliseconds>(shared_->settings.streamDrainTimeout / 4,
                                                            std::chrono::milliseconds(10), std::chrono::seconds(1));
  sweep_.expires_after(period);
  sweep_.async_wait([this](beast::error_code ec) {
    if (ec) return;
    shared_->table.SweepStreams(Clock::now(), shared_->settings.streamDrainTimeout);
    SweepLoop();
  });
}

// Once a burst of connections has ended, what they held goes back to the
// system; a quiet server never trims.
void HttpServer::ReturnMemoryLoop(std::uint64_t endedBefore) {
  constexpr std::uint64_t kBurst = 256;
  returnMemory_.expires_after(std::chrono::seconds(2));
  returnMemory_.async_wait([this, endedBefore](beast::error_code ec) {
    if (ec) return;
    const std::uint64_t ended = shared_->sessionsEnded.load(std::memory_order_relaxed);
    if (ended - endedBefore < kBurst) return ReturnMemoryLoop(endedBefore);
    ReturnFreedMemory();
    ReturnMemoryLoop(ended);
  });
}

}  // namespace kestrune::service
