// SPDX-License-Identifier: Apache-2.0
#pragma once
// The request session: one connection's requests, each answered by the API's
// route table after the access policy, until it becomes a stream or ends.
#include "service/http/StreamSession.h"

namespace kestrune::service::server {

template <class Stream>
class HttpSession : public Evictable, public std::enable_shared_from_this<HttpSession<Stream>> {
  using std::enable_shared_from_this<HttpSession<Stream>>::shared_from_this;
  using std::enable_shared_from_this<HttpSession<Stream>>::weak_from_this;

 public:
  HttpSession(tcp::socket socket, std::shared_ptr<ServerShared> shared, std::shared_ptr<ConnectionSlot> slot)
    requires(!kIsTls<Stream>)
      : stream_(std::move(socket)), shared_(std::move(shared)), slot_(std::move(slot)) {}
  HttpSession(tcp::socket socket, std::shared_ptr<asio::ssl::context> context, std::shared_ptr<ServerShared> shared,
              std::shared_ptr<ConnectionSlot> slot)
    requires kIsTls<Stream>
      : context_(std::move(context)),
        stream_(std::move(socket), *context_),
        shared_(std::move(shared)),
        slot_(std::move(slot)) {}

  ~HttpSession() { shared_->sessionsEnded.fetch_add(1, std::memory_order_relaxed); }

  void Run() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if constexpr (kIsTls<Stream>)
        self->Handshake();
      else
        self->Read();
    });
  }

  void Evict() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

 private:
  // Bounded by the handshake time-out and the bound on handshakes under way,
  // and evictable like a wait for a request. A client that speaks plain HTTP
  // to this port fails here and is closed.
  void Handshake() {
    waitKey_ = shared_->table.AddWaiting(weak_from_this(), slot_);
    const auto handshake = shared_->handshakes.Begin(weak_from_this());
    Lowest().expires_after(shared_->settings.handshakeTimeout);
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [self = shared_from_this(), handshake](beast::error_code ec) {
                              self->shared_->handshakes.End(handshake);
                              if (!self->shared_->table.RemoveWaiting(self->waitKey_) || ec) return self->Close();
                              self->Read();
                            });
  }

  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  void Read() {
    // Until a whole request is in, the connection may be evicted for a new one.
    waitKey_ = shared_->table.AddWaiting(weak_from_this(), slot_);
    parser_.emplace();
    parser_->header_limit(shared_->settings.headerLimit);
    // The header says which bound the body has (OnHeader). Not boost::none:
    // Beast compares a declared length with it as an optional, and every
    // length is greater than none.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    Lowest().expires_after(shared_->settings.requestTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  // A body larger than the server's bound only where the API takes one (a
  // contacts import), and only from a client with a role: a declared length
  // over the bound is refused before any of it is read, a chunked body once
  // it passes the bound.
  void OnHeader(beast::error_code ec) {
    if (ec) return OnRead(ec);
    const auto& header = parser_->get();
    beast::error_code peerError;
    const auto peer = SocketOf(stream_).remote_endpoint(peerError).address();
    caller_ = shared_->access.Identify(header, peer);
    std::uint64_t limit = shared_->settings.bodyLimit;
    if (caller_.role) limit = shared_->api.BodyLimit(header, limit);
    if (parser_->content_length() && *parser_->content_length() > limit) return OnRead(http::error::body_limit);
    parser_->body_limit(limit);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (!shared_->table.RemoveWaiting(waitKey_)) return Close();  // evicted
    // Gone, idle too long, or a socket error: nothing to answer.
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        (ec && ec.category() != http::make_error_code(http::error::bad_target).category()))
      return Close();
    if (ec) {
      const auto status = ec == http::error::body_limit     ? http::status::payload_too_large
                          : ec == http::error::header_limit ? http::status::request_header_fields_too_large
                                                            : http::status::bad_request;
      return Send(ErrorResponse(status, ec == http::error::body_limit ? "the request body is too large"
                                        : ec == http::error::header_limit ? "the request header is too large"
                                                                          : "malformed request",
                                11, false));
    }
    const Request& request = parser_->get();
    const auto fail = [&](http::status status, const std::string& message) {
      return Send(ErrorResponse(status, message, request.version(), false));
    };
    if (const auto refusal =
            shared_->hosts.Refusal(request.count(http::field::host), request.version(), request[http::field::host]))
      return fail(http::status::bad_request, *refusal);
    const auto target = ParseTarget(request.target());
    if (target && target->path == kStreamPath) return BeginStream(request, *target);
    Response response;
    try {
      if (target && target->path == kSessionPath)
        response = shared_->access.SessionRequest(request, caller_);
      else
        response = shared_->api.Handle(request, caller_);
    } catch (const std::exception& error) {
      logging::Error(calls::TerminalText(request.method_string()) + " " + calls::TerminalText(request.target()) +
                     ": " + calls::TerminalText(error.what()));
      response = ErrorResponse(http::status::internal_server_error, "the request failed", request.version(), false);
    }
    if (request.method() == http::verb::head) {
      const auto size = response.body().size();
      response.body().clear();
      response.content_length(size);
    }
    Send(std::move(response));
  }

  void BeginStream(const Request& request, const Target& target) {
    if (auto refusal = RefuseRole(caller_, accounts::Role::kViewer)) {
      auto response = ErrorResponse(*refusal, request.version(), false);
      if (refusal->Code() == ErrorCode::kUnauthorized) response.set(http::field::www_authenticate, "Bearer");
      return Send(std::move(response));
    }
    if (request.method() != http::verb::get)
      return Send(ErrorResponse(http::status::method_not_allowed, "the stream is read with GET",
                                request.version(), false));
    if (!target.params.empty())
      return Send(ErrorResponse(ApiError(ErrorCode::kBadParameter,
                                         "unknown parameter '" + target.params.begin()->first + "'",
                                         target.params.begin()->first),
                                request.version(), false));
    if (shared_->table.Full()) {
      // Every place is taken by a connection that is served: live streams are
      // not closed for a new one.
      auto response = ErrorResponse(http::status::service_unavailable, "the server has no room for another stream",
                                    request.version(), false);
      response.set(http::field::retry_after, "10");
      return Send(std::move(response));
    }
    std::optional<std::string> lastEventId;
    if (auto it = request.find("Last-Event-ID"); it != request.end()) lastEventId = std::string(it->value());
    const unsigned version = request.version();
    Lowest().expires_never();
    using Session = StreamSession<StreamTransport<Stream>>;
    std::shared_ptr<Session> session;
    if constexpr (kIsTls<Stream>)
      session = std::make_shared<Session>(std::move(stream_), std::move(context_), shared_, std::move(slot_));
    else
      session = std::make_shared<Session>(stream_.release_socket(), nullptr, shared_, std::move(slot_));
    session->Begin(version, lastEventId);
  }

  void Send(Response response) {
    response_ = std::move(response);
    if constexpr (kIsTls<Stream>) response_.set(http::field::strict_transport_security, kStrictTransportValue);
    Lowest().expires_after(shared_->settings.writeTimeout);
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      if (!self->response_.keep_alive()) return self->Finish();
      self->Read();
    });
  }

  // After a last response: over TLS the close is announced (close_notify), so
  // that the client can tell the end from a cut; the write time-out bounds it.
  void Finish() {
    if constexpr (kIsTls<Stream>) {
      Lowest().expires_after(shared_->settings.writeTimeout);
      stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->Close(); });
    } else {
      Close();
    }
  }

  void Close() {
    if (slot_) slot_->Release();
    if constexpr (kIsTls<Stream>) {
      CloseSocket(stream_);
    } else {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream_.close();
    }
  }

  std::shared_ptr<asio::ssl::context> context_;  // TLS only; outlives stream_
  Stream stream_;
  beast::flat_buffer buffer_{8192};
  std::shared_ptr<ServerShared> shared_;
  std::shared_ptr<ConnectionSlot> slot_;
  ConnectionTable::Key waitKey_ = 0;
  std::optional<http::request_parser<http::string_body>> parser_;
  Caller caller_;  // of the request being read
  Response response_;
};


}  // namespace kestrune::service::server
