// SPDX-License-Identifier: Apache-2.0
#pragma once
// A TLS connection until its first bytes: then its request session over TLS.
#include "service/http/HttpSession.h"

namespace kestrune::service::server {

// A TLS connection until its client's first bytes come: the bare socket, so
// that one which sends nothing costs what a plain one does. It waits like one
// for a request (the request time-out, evictable); then the TLS session
// begins with the context taken when it was accepted.
class TlsGreeting : public Evictable, public std::enable_shared_from_this<TlsGreeting> {
 public:
  TlsGreeting(tcp::socket socket, std::shared_ptr<asio::ssl::context> context, std::shared_ptr<ServerShared> shared,
              std::shared_ptr<ConnectionSlot> slot)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        context_(std::move(context)),
        shared_(std::move(shared)),
        slot_(std::move(slot)) {}

  void Run() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      self->waitKey_ = self->shared_->table.AddWaiting(self->weak_from_this(), self->slot_);
      self->timer_.expires_after(self->shared_->settings.requestTimeout);
      self->timer_.async_wait([self](beast::error_code ec) {
        if (!ec) self->Close();
      });
      self->socket_.async_wait(tcp::socket::wait_read, [self](beast::error_code ec) {
        self->timer_.cancel();
        // Readable with nothing to read: the client has gone.
        beast::error_code pending;
        if (!self->shared_->table.RemoveWaiting(self->waitKey_) || ec || !self->socket_.is_open() ||
            self->socket_.available(pending) == 0 || pending)
          return self->Close();
        std::make_shared<HttpSession<TlsStream>>(std::move(self->socket_), std::move(self->context_),
                                                 self->shared_, std::move(self->slot_))
            ->Run();
      });
    });
  }

  void Evict() override {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

 private:
  void Close() {
    if (slot_) slot_->Release();
    CloseSocket(socket_);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<asio::ssl::context> context_;
  std::shared_ptr<ServerShared> shared_;
  std::shared_ptr<ConnectionSlot> slot_;
  ConnectionTable::Key waitKey_ = 0;
};


}  // namespace kestrune::service::server
