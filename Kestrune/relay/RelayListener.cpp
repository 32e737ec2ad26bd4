// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/relay/RelayListener.h"

#include "Kestrune/relay/RelayLineFramer.h"

#include <array>
#include <asio.hpp>
#include <list>
#include <thread>
#include <utility>
#include <vector>

namespace kestrune {
namespace {

using asio::ip::tcp;
using ActivityClock = std::chrono::steady_clock;

// An accept that fails for want of resources is tried again after this pause
// rather than at once, so a flood cannot spin the accepting thread.
constexpr std::chrono::milliseconds kAcceptRetry{100};

static_assert(RelayListener::kReadBytes > RelayLineFramer::kMaxLineBytes,
              "one read at a connection's end takes in a whole line");

PeerAddress ToPeerAddress(const asio::ip::address& address) {
  if (address.is_v4()) {
    return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
  }
  return address.to_v6().to_bytes();
}

bool Listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, asio::error_code& error) {
  acceptor.open(endpoint.protocol(), error);
  if (!error && endpoint.protocol() == tcp::v6()) {
    acceptor.set_option(asio::ip::v6_only(true), error);
  }
#if !defined(_WIN32)
  // Lets a restart bind while old connections linger in TIME_WAIT. Windows
  // would let the address be shared with another live listener, so not there.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  return !error;
}

}  // namespace

// One served connection: its socket lives on an io_context of its own, run by
// the connection's thread, so a handler that waits (for a message to be seen)
// holds up only its own connection.
class RelayListener::Connection {
 public:
  Connection(const LineHandler& handler, std::chrono::milliseconds idleTimeout,
             std::atomic<std::uint64_t>& handledLines)
      : handler_(handler),
        idleTimeout_(idleTimeout),
        handledLines_(handledLines),
        socket_(context_),
        idleTimer_(context_) {}
  ~Connection() {
    Stop();
    if (thread_.joinable()) thread_.join();
  }

  tcp::socket& Socket() { return socket_; }
  const PeerAddress& Peer() const { return peer_; }
  void Start(const PeerAddress& peer) {
    peer_ = peer;
    lastActivity_.store(ActivityClock::now().time_since_epoch().count());
    thread_ = std::thread([this] { Run(); });
  }
  // Ends the thread's wait without handing on what is left; any thread.
  void Stop() { context_.stop(); }
  // Closes the connection to make room for another, handing on what is left
  // first; any thread. From then on it no longer counts as served.
  void Evict() {
    leaving_.store(true);
    asio::post(context_, [this] { CancelRead(); });
  }
  bool Done() const { return done_.load(); }
  bool Leaving() const { return leaving_.load(); }
  // Inside the handler: not to be evicted, as it may wait for a message.
  bool Busy() const { return busy_.load(); }
  ActivityClock::rep LastActivity() const { return lastActivity_.load(); }

 private:
  void Run() {
    try {
      deadline_ = ActivityClock::now() + idleTimeout_;
      ReadNext();
      WaitIdle();
      context_.run();
    } catch (...) {
      // Nothing above lets an exception out; this only keeps the thread from
      // ending the process if that changes.
    }
    Close();
    done_.store(true);
  }

  void ReadNext() {
    socket_.async_read_some(asio::buffer(buffer_), [this](asio::error_code error, std::size_t n) {
      // End of stream, a reset, or the idle close: the connection is over.
      if (error) return End();
      lastActivity_.store(ActivityClock::now().time_since_epoch().count());
      framer_.Feed(std::span<const std::uint8_t>(buffer_.data(), n),
                   [this](std::span<const std::uint8_t> line) { Handle(line); });
      if (leaving_.load()) return End();
      deadline_ = ActivityClock::now() + idleTimeout_;
      ReadNext();
    });
  }

  void Handle(std::span<const std::uint8_t> line) {
    busy_.store(true);
    try {
      handler_(peer_, line);
    } catch (...) {
    }
    busy_.store(false);
    handledLines_.fetch_add(1);
  }

  void WaitIdle() {
    idleTimer_.expires_at(deadline_);
    idleTimer_.async_wait([this](asio::error_code error) {
      if (error || !socket_.is_open()) return;
      if (ActivityClock::now() >= deadline_) return CancelRead();
      WaitIdle();
    });
  }

  // Ends the read in flight, whose handler then ends the connection. Only the
  // read handler calls End: a read may have taken bytes into the buffer whose
  // handler has not run yet, and End reading past them into the same buffer
  // would hand on the later bytes twice and lose the earlier ones.
  void CancelRead() {
    asio::error_code ignored;
    socket_.cancel(ignored);
  }

  // The connection ends: what has arrived, also what the socket holds unread
  // (an evicted connection's lines may be there, more than one read's worth
  // when its first read came before the rest had arrived), is handed on, up
  // to kDrainReads reads so that a peer that keeps sending cannot hold the end
  // up; what is left without a line end is a line too.
  void End() {
    if (!socket_.is_open()) return;
    auto handle = [this](std::span<const std::uint8_t> line) { Handle(line); };
    asio::error_code error;
    for (int reads = 0; reads < kDrainReads && socket_.available(error) > 0 && !error; ++reads) {
      const std::size_t n = socket_.read_some(asio::buffer(buffer_), error);
      if (error) break;
      framer_.Feed(std::span<const std::uint8_t>(buffer_.data(), n), handle);
    }
    Close();
    framer_.Finish(handle);
  }

  static constexpr int kDrainReads = 16;

  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
    idleTimer_.cancel();
  }

  const LineHandler& handler_;
  const std::chrono::milliseconds idleTimeout_;
  std::atomic<std::uint64_t>& handledLines_;
  asio::io_context context_{1};
  tcp::socket socket_;
  asio::steady_timer idleTimer_;
  ActivityClock::time_point deadline_;
  PeerAddress peer_{};
  RelayLineFramer framer_;
  std::array<std::uint8_t, kReadBytes> buffer_;
  std::atomic<ActivityClock::rep> lastActivity_{0};
  std::atomic<bool> busy_{false};
  std::atomic<bool> leaving_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// One activation of the listener: its acceptors and the thread that accepts,
// and the connections served meanwhile. The context is the first member, so
// it outlives every object and pending handler bound to it.
struct RelayListener::Activation {
  asio::io_context context{1};
  std::vector<tcp::acceptor> acceptors;
  // Touched only by the accepting thread, and by Stop once that thread ended.
  std::list<std::unique_ptr<Connection>> connections;
  std::thread thread;
};

RelayListener::RelayListener(LineHandler handler, const PeerFilter& peers, Limits limits)
    : handler_(std::move(handler)), peers_(peers), limits_(limits) {}

RelayListener::~RelayListener() { Stop(); }

std::string RelayListener::LastError() const {
  std::lock_guard lock(errorMutex_);
  return lastError_;
}

bool RelayListener::Start(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  StopLocked();
  asio::error_code error;
  auto failed = [&](const std::string& reason) {
    std::lock_guard errorLock(errorMutex_);
    lastError_ = reason;
    return false;
  };
  try {
    auto activation = std::make_unique<Activation>();
    tcp::acceptor& v4 = activation->acceptors.emplace_back(activation->context);
    if (!Listen(v4, {asio::ip::address_v4::any(), port}, error)) return failed(error.message());
    const std::uint16_t bound = v4.local_endpoint().port();

    tcp::acceptor& v6 = activation->acceptors.emplace_back(activation->context);
    if (!Listen(v6, {asio::ip::address_v6::any(), bound}, error)) {
      // A port someone else holds fails the whole activation; anything else
      // means the system has no usable IPv6, and IPv4 serves alone.
      if (error == asio::error::address_in_use || error == asio::error::access_denied) {
        return failed(error.message());
      }
      activation->acceptors.pop_back();
    }

    for (std::size_t i = 0; i < activation->acceptors.size(); ++i) Accept(*activation, i);
    activation->thread = std::thread([context = &activation->context] {
      try {
        context->run();
      } catch (...) {
      }
    });
    active_ = std::move(activation);
    port_.store(bound);
    std::lock_guard errorLock(errorMutex_);
    lastError_.clear();
    return true;
  } catch (...) {
    // Out of memory or threads: inactive, as for a taken port.
    StopLocked();
    return failed("no resources to listen");
  }
}

void RelayListener::Stop() {
  std::lock_guard lock(mutex_);
  StopLocked();
}

void RelayListener::StopLocked() {
  port_.store(0);
  if (!active_) return;
  active_->context.stop();
  if (active_->thread.joinable()) active_->thread.join();
  for (auto& connection : active_->connections) connection->Stop();
  active_.reset();
}

void RelayListener::Accept(Activation& activation, std::size_t acceptorIndex) {
  auto connection = std::make_unique<Connection>(handler_, limits_.idleTimeout, handledLines_);
  tcp::socket& socket = connection->Socket();
  activation.acceptors[acceptorIndex].async_accept(
      socket, [this, &activation, acceptorIndex,
               connection = std::move(connection)](asio::error_code error) mutable {
        if (error == asio::error::operation_aborted) return;
        if (error) {
          auto pause = std::make_shared<asio::steady_timer>(activation.context, kAcceptRetry);
          pause->async_wait([this, &activation, acceptorIndex, pause](asio::error_code error) {
            if (!error) Accept(activation, acceptorIndex);
          });
          return;
        }
        Serve(activation, std::move(connection));
        Accept(activation, acceptorIndex);
      });
}

void RelayListener::Serve(Activation& activation, std::unique_ptr<Connection> connection) {
  activation.connections.remove_if([](const auto& served) { return served->Done(); });

  asio::error_code error;
  tcp::endpoint endpoint = connection->Socket().remote_endpoint(error);
  if (error) return;  // the connection closes as it is destroyed
  const PeerAddress peer = ToPeerAddress(endpoint.address());
  if (!peers_.Allows(peer) || !MakeRoom(activation, peer)) return;
  try {
    connection->Start(peer);
    activation.connections.push_back(std::move(connection));
  } catch (...) {
    // No thread to serve it: closed like a connection there is no room for.
  }
}

bool RelayListener::MakeRoom(Activation& activation, const PeerAddress& peer) {
  // The one to evict from those that pass, when there are at least bound.
  auto evictIdlest = [&](std::size_t bound, auto passes) {
    std::size_t count = 0;
    Connection* idlest = nullptr;
    for (const auto& served : activation.connections) {
      if (served->Leaving() || !passes(*served)) continue;
      ++count;
      if (!served->Busy() && (!idlest || served->LastActivity() < idlest->LastActivity()))
        idlest = served.get();
    }
    if (count < bound) return true;
    if (!idlest) return false;
    idlest->Evict();
    return true;
  };
  return evictIdlest(limits_.maxPerPeer,
                     [&](const Connection& served) { return served.Peer() == peer; }) &&
         evictIdlest(limits_.maxConnections, [](const Connection&) { return true; });
}

}  // namespace kestrune
