// SPDX-License-Identifier: Apache-2.0
#pragma once
// The relay's TCP listener: one IPv4 acceptor on every local address and, when
// the system has IPv6, one IPv6-only acceptor on every local IPv6 address, both
// at the same port. Each accepted connection from an allowed peer is served on
// a thread of its own, which waits on the socket, cuts what arrives into lines
// (RelayLineFramer) and hands each line to the handler with the peer's
// address; what is left when the connection ends is handed on as a line too,
// except when the listener stops.
//
// Bounds: a sender writes one line and closes, so a connection may not stay
// long. At most Limits::maxConnections are served at once and at most
// Limits::maxPerPeer from one address; a new connection beyond either bound
// takes the place of the one (of all, or of that peer's) that has been idle
// longest, and is refused only when every one of those is busy in the
// handler. A connection that brings nothing for Limits::idleTimeout is
// closed, and a refused peer's connection is closed before anything is read.
//
// Threads: Start and Stop from any thread except the listener's own (they wait
// for its threads); the handler runs on the connection threads, several at
// once. The handler and the filter must outlive the listener.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "Kestrune/relay/PeerFilter.h"

namespace kestrune {

class RelayListener {
 public:
  struct Limits {
    std::size_t maxConnections = 64;
    std::size_t maxPerPeer = 8;
    std::chrono::milliseconds idleTimeout{5000};
  };
  static constexpr std::size_t kReadBytes = 4096;
  // A line without its line end.
  using LineHandler = std::function<void(const PeerAddress&, std::span<const std::uint8_t>)>;

  RelayListener(LineHandler handler, const PeerFilter& peers, Limits limits);
  // Stops.
  ~RelayListener();
  RelayListener(const RelayListener&) = delete;
  RelayListener& operator=(const RelayListener&) = delete;

  // Stops, then listens at port (0: a port the system picks). Returns whether it
  // listens; when it cannot, it stays inactive and LastError says why.
  bool Start(std::uint16_t port);
  // Closes the acceptors and every served connection, and waits for their
  // threads: a handler still delivering a message is waited for.
  void Stop();

  // The port listened on; 0 while inactive.
  std::uint16_t Port() const { return port_.load(); }
  // Why the latest Start could not listen (the system's words); empty after
  // one that could.
  std::string LastError() const;
  // How many lines the handler has finished with, for observers that wait for
  // a line to be handled.
  std::uint64_t HandledLines() const { return handledLines_.load(); }

 private:
  struct Activation;
  class Connection;

  void StopLocked();
  void Accept(Activation& activation, std::size_t acceptorIndex);
  void Serve(Activation& activation, std::unique_ptr<Connection> connection);
  // Makes room for a connection from peer; false when every connection that
  // would have to go is busy.
  bool MakeRoom(Activation& activation, const PeerAddress& peer);

  const LineHandler handler_;
  const PeerFilter& peers_;
  const Limits limits_;

  std::mutex mutex_;  // Start and Stop
  std::unique_ptr<Activation> active_;
  std::atomic<std::uint16_t> port_{0};
  mutable std::mutex errorMutex_;
  std::string lastError_;
  std::atomic<std::uint64_t> handledLines_{0};
};

}  // namespace kestrune
