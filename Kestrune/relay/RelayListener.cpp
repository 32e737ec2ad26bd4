#include "Kestrune/relay/RelayListener.h"

#include <array>
#include <asio.hpp>
#include <list>
#include <thread>
#include <utility>
#include <vector>

namespace kestrune {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// An accept that fails for want of resources is tried again after this pause
// rather than at once, so a flood cannot spin the accepting thread.
constexpr std::chrono::milliseconds kAcceptRetry{100};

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
  Connection(const ChunkHandler& handler, std::chrono::milliseconds idleTimeout,
             std::atomic<std::uint64_t>& handledChunks)
      : handler_(handler),
        idleTimeout_(idleTimeout),
        handledChunks_(handledChunks),
        socket_(context_),
        idleTimer_(context_) {}
  ~Connection() {
    Stop();
    if (thread_.joinable()) thread_.join();
  }

  tcp::socket& Socket() { return socket_; }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  // Ends the thread's wait; any thread.
  void Stop() { context_.stop(); }
  bool Done() const { return done_.load(); }

 private:
  void Run() {
    try {
      deadline_ = Clock::now() + idleTimeout_;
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
      if (error) return Close();
      try {
        handler_(std::span<const std::uint8_t>(buffer_.data(), n));
      } catch (...) {
      }
      handledChunks_.fetch_add(1);
      deadline_ = Clock::now() + idleTimeout_;
      ReadNext();
    });
  }

  void WaitIdle() {
    idleTimer_.expires_at(deadline_);
    idleTimer_.async_wait([this](asio::error_code error) {
      if (error || !socket_.is_open()) return;
      if (Clock::now() >= deadline_) return Close();
      WaitIdle();
    });
  }

  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
    idleTimer_.cancel();
  }

  const ChunkHandler& handler_;
  const std::chrono::milliseconds idleTimeout_;
  std::atomic<std::uint64_t>& handledChunks_;
  asio::io_context context_{1};
  tcp::socket socket_;
  asio::steady_timer idleTimer_;
  Clock::time_point deadline_;
  std::array<std::uint8_t, kChunkBytes> buffer_;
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

RelayListener::RelayListener(ChunkHandler handler, const PeerFilter& peers, Limits limits)
    : handler_(std::move(handler)), peers_(peers), limits_(limits) {}

RelayListener::~RelayListener() { Stop(); }

bool RelayListener::Start(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  StopLocked();
  try {
    auto activation = std::make_unique<Activation>();
    asio::error_code error;
    tcp::acceptor& v4 = activation->acceptors.emplace_back(activation->context);
    if (!Listen(v4, {asio::ip::address_v4::any(), port}, error)) return false;
    const std::uint16_t bound = v4.local_endpoint().port();

    tcp::acceptor& v6 = activation->acceptors.emplace_back(activation->context);
    if (!Listen(v6, {asio::ip::address_v6::any(), bound}, error)) {
      // A port someone else holds fails the whole activation; anything else
      // means the system has no usable IPv6, and IPv4 serves alone.
      if (error == asio::error::address_in_use || error == asio::error::access_denied) {
        return false;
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
    return true;
  } catch (...) {
    // Out of memory or threads: inactive, as for a taken port.
    StopLocked();
    return false;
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
  auto connection = std::make_unique<Connection>(handler_, limits_.idleTimeout, handledChunks_);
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
  tcp::endpoint peer = connection->Socket().remote_endpoint(error);
  if (error || !peers_.Allows(ToPeerAddress(peer.address())) ||
      activation.connections.size() >= limits_.maxConnections) {
    return;  // the connection closes as it is destroyed
  }
  try {
    connection->Start();
    activation.connections.push_back(std::move(connection));
  } catch (...) {
    // No thread to serve it: closed like a connection over the cap.
  }
}

}  // namespace kestrune
