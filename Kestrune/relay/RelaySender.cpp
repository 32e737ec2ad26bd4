// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/relay/RelaySender.h"

#include <asio.hpp>

namespace kestrune {
namespace {

using asio::ip::tcp;

// Runs the context until the operation that start begins has finished, or
// the time-out closed the socket under it. start gets the function its
// completion handler calls last.
template <typename Start>
void RunWithin(asio::io_context& context, tcp::socket& socket, std::chrono::milliseconds timeout,
               Start start) {
  asio::steady_timer timer(context, timeout);
  timer.async_wait([&socket](asio::error_code error) {
    if (error) return;
    asio::error_code ignored;
    socket.close(ignored);
  });
  start([&timer] { timer.cancel(); });
  context.restart();
  context.run();
}

}  // namespace

bool RelaySender::Send(const std::string& host, std::uint16_t port,
                       const std::function<std::string()>& makeLine) {
  std::lock_guard lock(mutex_);
  // An empty host would resolve to this machine.
  if (host.empty()) return false;

  asio::io_context context{1};
  asio::error_code error;
  tcp::resolver resolver(context);
  auto endpoints =
      resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
  if (error) return false;

  tcp::socket socket(context);
  asio::error_code connectError;
  RunWithin(context, socket, kConnectTimeout, [&](auto finished) {
    asio::async_connect(socket, endpoints, [&, finished](asio::error_code e, const tcp::endpoint&) {
      connectError = e;
      finished();
    });
  });
  if (connectError || !socket.is_open()) return false;

  const std::string line = makeLine();
  asio::error_code writeError;
  RunWithin(context, socket, kWriteTimeout, [&](auto finished) {
    asio::async_write(socket, asio::buffer(line), [&, finished](asio::error_code e, std::size_t) {
      writeError = e;
      finished();
    });
  });

  socket.shutdown(tcp::socket::shutdown_send, error);
  socket.close(error);
  return !writeError;
}

}  // namespace kestrune
