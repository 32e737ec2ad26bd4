// SPDX-License-Identifier: Apache-2.0
#pragma once
// A webhook receiver on loopback for the benchmarks: keeps each connection
// alive, answers every POST 200 after `delay`, counts the requests. A thread
// per connection; the connections are closed and their threads joined when it
// goes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::bench {

class LoopbackReceiver {
 public:
  explicit LoopbackReceiver(std::chrono::milliseconds delay = {}) : delay_(delay) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~LoopbackReceiver() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    std::lock_guard lock(mutex_);
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
    for (std::thread& thread : threads_) thread.join();
    for (int fd : connections_) close(fd);
  }

  unsigned short Port() const { return port_; }
  long Requests() const { return requests_.load(); }

 private:
  void Accept() {
    while (!stopping_) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Reads each request's head and its Content-Length of body, then answers.
  void Serve(int fd) {
    std::string buffer;
    char chunk[65536];
    while (true) {
      const size_t headEnd = buffer.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        size_t length = 0;
        const size_t field = buffer.find("Content-Length: ");
        if (field != std::string::npos && field < headEnd) length = std::strtoul(buffer.c_str() + field + 16, nullptr, 10);
        if (buffer.size() >= headEnd + 4 + length) {
          buffer.erase(0, headEnd + 4 + length);
          if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
          static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
          if (write(fd, kAnswer, sizeof kAnswer - 1) < 0) return;
          ++requests_;
          continue;
        }
      }
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got <= 0) return;
      buffer.append(chunk, size_t(got));
    }
  }

  const std::chrono::milliseconds delay_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<long> requests_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
};

}  // namespace kestrune::bench
