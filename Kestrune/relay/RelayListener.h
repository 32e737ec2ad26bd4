#pragma once
// The relay's TCP listener: one IPv4 acceptor on every local address and, when
// the system has IPv6, one IPv6-only acceptor on every local IPv6 address, both
// at the same port. Each accepted connection from an allowed peer is served on
// a thread of its own, which waits on the socket and hands each chunk of bytes
// to the handler as it arrives (at most kChunkBytes per chunk).
//
// Bounds: at most Limits::maxConnections connections are served at once (a
// further one is closed as soon as it is accepted), a connection that brings
// nothing for Limits::idleTimeout is closed, and a refused peer's connection is
// closed before anything is read from it.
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

#include "Kestrune/relay/PeerFilter.h"

namespace kestrune {

class RelayListener {
 public:
  struct Limits {
    std::size_t maxConnections = 64;
    std::chrono::milliseconds idleTimeout{60000};
  };
  static constexpr std::size_t kChunkBytes = 8192;
  using ChunkHandler = std::function<void(std::span<const std::uint8_t>)>;

  RelayListener(ChunkHandler handler, const PeerFilter& peers, Limits limits);
  // Stops.
  ~RelayListener();
  RelayListener(const RelayListener&) = delete;
  RelayListener& operator=(const RelayListener&) = delete;

  // Stops, then listens at port (0: a port the system picks). Returns whether it
  // listens; when it cannot, it stays inactive.
  bool Start(std::uint16_t port);
  // Closes the acceptors and every served connection, and waits for their
  // threads: a handler still delivering a message is waited for.
  void Stop();

  // The port listened on; 0 while inactive.
  std::uint16_t Port() const { return port_.load(); }
  // How many chunks the handler has finished with, for observers that wait for
  // a line to be handled.
  std::uint64_t HandledChunks() const { return handledChunks_.load(); }

 private:
  struct Activation;
  class Connection;

  void StopLocked();
  void Accept(Activation& activation, std::size_t acceptorIndex);
  void Serve(Activation& activation, std::unique_ptr<Connection> connection);

  const ChunkHandler handler_;
  const PeerFilter& peers_;
  const Limits limits_;

  std::mutex mutex_;  // Start and Stop
  std::unique_ptr<Activation> active_;
  std::atomic<std::uint16_t> port_{0};
  std::atomic<std::uint64_t> handledChunks_{0};
};

}  // namespace kestrune
