// SPDX-License-Identifier: Apache-2.0
#include "service/http/HttpServer.h"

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
#include "service/http/Target.h"
#include "service/web/WebAssets.h"
#include "text/AsciiCase.h"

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
  std::set<std::string> allowedHosts;  // lower case; empty: any (a token guards it)
  ConnectionTable table;
  HandshakeLimit handshakes;
  std::atomic<std::uint64_t> sessionsEnded{0};  // HTTP sessions (and the TLS they held) freed
};

namespace {

constexpr std::string_view kStreamPath = "/api/v1/stream";
constexpr std::string_view kSessionPath = "/api/v1/session";
// Over TLS, browsers that have seen the service keep to https:// for a year.
constexpr std::string_view kStrictTransportValue = "max-age=31536000";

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
template <class Stream>
class StreamSession : public StreamSubscriber,
                      public Evictable,
                      public std::enable_shared_from_this<StreamSession<Stream>> {
  using std::enable_shared_from_this<StreamSession<Stream>>::shared_from_this;
  using std::enable_shared_from_this<StreamSession<Stream>>::weak_from_this;

 public:
  // The TLS context, when there is one, must outlive the stream that uses it.
  StreamSession(Stream stream, std::shared_ptr<const void> context, std::shared_ptr<ServerShared> shared,
                std::shared_ptr<ConnectionSlot> slot)
      : context_(std::move(context)), stream_(std::move(stream)), shared_(std::move(shared)), slot_(std::move(slot)) {}

  void Evict() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Drop(); });
  }
  std::size_t Backlog() const override { return queuedBytes_.load(std::memory_order_relaxed); }

  // On the sweep's strand only, so its marks need no lock.
  void Sweep(Clock::time_point now, std::chrono::milliseconds timeout) override {
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    if (drainTarget_ && written >= *drainTarget_) drainTarget_.reset();
    if (!drainTarget_) {
      const std::uint64_t pushed = pushed_.load(std::memory_order_relaxed);
      if (pushed > written) drainTarget_ = pushed, drainSince_ = now;
    } else if (now - drainSince_ >= timeout) {
      drainTarget_.reset();
      Evict();
    }
  }

  // On the session's strand, which every write runs on: what is delivered
  // from the moment it subscribes waits behind what it is sent first.
  void Begin(unsigned version, const std::optional<std::string>& lastEventId) {
    auto self = shared_from_this();
    std::string header = (version == 10 ? "HTTP/1.0" : "HTTP/1.1");
    header +=
        " 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nX-Accel-Buffering: no\r\nConnection: close\r\n";
    if constexpr (kIsTls<Stream>) header += "Strict-Transport-Security: " + std::string(kStrictTransportValue) + "\r\n";
    header += "\r\nretry: 2000\n\n";
    std::vector<Frame> first = {std::make_shared<const std::string>(std::move(header)),
                                shared_->hub.Snapshot(shared_->core.Snapshot())};
    std::optional<std::string> resumeFrom = lastEventId;
    if (lastEventId) {
      auto replay = shared_->hub.CallsMissedSince(*lastEventId);
      first.insert(first.end(), replay.frames.begin(), replay.frames.end());
      if (replay.truncated) first.push_back(std::make_shared<const std::string>("event: reset\ndata: {}\n\n"));
      if (replay.unknownId) resumeFrom.reset();
      replayHold_ = std::move(replay.hold);
      replayEnd_ = first.size();
    }
    const auto missed = shared_->hub.Subscribe(self, resumeFrom);
    first.insert(first.end(), missed.begin(), missed.end());
    {
      std::lock_guard lock(mutex_);
      std::size_t bytes = 0;
      for (const auto& frame : first) bytes += frame->size();
      queuedFrames_ += first.size();
      queuedBytes_.store(queuedBytes_.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
      pushed_.store(pushed_.load(std::memory_order_relaxed) + first.size(), std::memory_order_relaxed);
      queue_.insert(queue_.begin(), first.begin(), first.end());
    }
    subscribed_ = true;
    streamKey_ = shared_->table.AddStream(weak_from_this(), slot_);
    if constexpr (!kIsTls<Stream>) {
      beast::error_code ignored;
      stream_.non_blocking(true, ignored);
    }
    WatchPeer();
    std::unique_lock lock(mutex_);
    WriteQueue(lock);  // what it missed, beyond the bound if need be
  }

  // A hand-over to the strand only when none is on its way: a burst costs one
  // per client, not one per batch.
  void Deliver(const Frame& frame, std::size_t frames) override {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    Push(frame, frames);
    if (scheduled_) return;
    scheduled_ = true;
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->TakeQueue(); });
  }

  void Finish() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->finishing_ = true;
      std::unique_lock lock(self->mutex_);
      const bool idle = !self->writing_ && self->queue_.empty();
      lock.unlock();
      if (idle) self->Close();
    });
  }

 private:
  // With mutex_ held.
  void Push(Frame frame, std::size_t frames) {
    queuedFrames_ += frames;
    queuedBytes_.store(queuedBytes_.load(std::memory_order_relaxed) + frame->size(), std::memory_order_relaxed);
    queue_.push_back(std::move(frame));
    pushed_.store(pushed_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  // Fell behind: counted, and it resumes from its Last-Event-ID.
  void Drop() {
    if (closed_) return;
    shared_->hub.CountDropped();
    Close();
  }

  // On the strand.
  void TakeQueue() {
    std::unique_lock lock(mutex_);
    scheduled_ = false;
    if (closed_) return;
    if (queuedFrames_ > shared_->settings.streamQueueFrames ||
        queuedBytes_.load(std::memory_order_relaxed) > shared_->settings.streamQueueBytes) {
      lock.unlock();
      return Drop();
    }
    WriteQueue(lock);
  }

  // The queue goes out in one write, unless one is out.
  void WriteQueue(std::unique_lock<std::mutex>& lock) {
    if (closed_ || writing_ || queue_.empty()) return;
    writing_ = true;
    inFlight_.swap(queue_);
    queuedFrames_ = 0;
    queuedBytes_.store(0, std::memory_order_relaxed);
    lock.unlock();
    buffers_.clear();
    for (const auto& frame : inFlight_) buffers_.emplace_back(frame->data(), frame->size());
    if constexpr (!kIsTls<Stream>) {
      // Most writes fit the socket's buffer at once: no operation to wait for.
      beast::error_code ec;
      const std::size_t sent = stream_.write_some(buffers_, ec);
      if (ec && ec != asio::error::would_block) return Written(ec);
      const std::size_t total = asio::buffer_size(buffers_);
      if (!ec && sent == total) return Written(ec);
      ConsumeBuffers(ec ? 0 : sent);
    }
    asio::async_write(stream_, buffers_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->Written(ec);
    });
  }

  // What is left of buffers_ after its first `bytes`.
  void ConsumeBuffers(std::size_t bytes) {
    auto first = buffers_.begin();
    while (first != buffers_.end() && bytes >= first->size()) bytes -= (first++)->size();
    buffers_.erase(buffers_.begin(), first);
    if (!buffers_.empty()) buffers_.front() += bytes;
  }

  void Written(beast::error_code ec) {
    const std::size_t entries = inFlight_.size();
    inFlight_.clear();
    {
      std::lock_guard lock(mutex_);
      writing_ = false;
    }
    if (ec) return Close();
    const std::uint64_t written = written_.load(std::memory_order_relaxed) + entries;
    written_.store(written, std::memory_order_relaxed);
    if (written >= replayEnd_) replayHold_.reset();
    if (finishing_) {
      std::unique_lock lock(mutex_);
      const bool done = queue_.empty();
      lock.unlock();
      if (done) return Close();
    }
    TakeQueue();
  }

  // Reads and discards what the client sends, to notice when it goes.
  void WatchPeer() {
    stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->WatchPeer();
    });
  }

  // Gives back at once what the client held: its place, its queue and its
  // share of the replay budget.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      std::vector<Frame>().swap(queue_);
      queuedFrames_ = 0;
      queuedBytes_.store(0, std::memory_order_relaxed);
    }
    if (subscribed_) {
      shared_->hub.Unsubscribe(shared_from_this());
      shared_->table.RemoveStream(streamKey_);
    }
    slot_->Release();
    CloseSocket(stream_);
    replayHold_.reset();
  }

  std::shared_ptr<const void> context_;
  Stream stream_;
  std::shared_ptr<ServerShared> shared_;
  std::shared_ptr<ConnectionSlot> slot_;
  ConnectionTable::Key streamKey_ = 0;
  // Queue entries (a batch or a lone frame), since the start; written by the
  // strand, read by the sweep.
  std::atomic<std::uint64_t> pushed_{0}, written_{0};
  std::optional<std::uint64_t> drainTarget_;  // the sweep's: written_ must reach it in time
  Clock::time_point drainSince_;
  std::shared_ptr<const void> replayHold_;  // this client's share of the replay budget
  std::uint64_t replayEnd_ = 0;             // the replay is out once written_ reaches it
  std::mutex mutex_;                        // guards the queue and the flags below it
  std::vector<Frame> queue_;
  std::size_t queuedFrames_ = 0;            // SSE frames in queue_
  std::atomic<std::size_t> queuedBytes_{0};
  bool scheduled_ = false, writing_ = false, closed_ = false;
  // The strand's alone.
  std::vector<Frame> inFlight_;
  std::vector<asio::const_buffer> buffers_;
  std::array<char, 64> discard_{};
  bool finishing_ = false, subscribed_ = false;
};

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
    // RFC 9112: one Host field in HTTP/1.1, at most one before; two could name
    // different services to this server and to a proxy in front of it.
    const auto hosts = request.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && request.version() >= 11))
      return fail(http::status::bad_request, "a request has exactly one Host header");
    if (!HostAllowed(request)) return fail(http::status::bad_request, "the Host header does not name this service");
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

  bool HostAllowed(const Request& request) const {
    if (shared_->allowedHosts.empty()) return true;
    return shared_->allowedHosts.contains(text::AsciiLower(request[http::field::host]));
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

}  // namespace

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
  if (!shared_->settings.token) {
    const std::string port = std::to_string(endpoint_.port());
    const std::string host = endpoint.address().is_v6() ? "[" + listen.host + "]" : listen.host;
    shared_->allowedHosts = {text::AsciiLower(host + ":" + port), "localhost:" + port,
                             "127.0.0.1:" + port, "[::1]:" + port};
  }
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
