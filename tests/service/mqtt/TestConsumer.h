// SPDX-License-Identifier: Apache-2.0
#pragma once
// A subscriber for the tests, on libmosquitto directly: a persistent session (clean
// session off, QoS 1), so that nothing published while it reconnects is lost to it,
// and reconnection every 200 ms.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

namespace kestrune::mqtt::test {

struct Received {
  std::string topic, payload;
  bool retain = false;
};

class TestConsumer {
 public:
  TestConsumer(int port, std::vector<std::string> topics, const std::string& clientId);
  ~TestConsumer();

  std::vector<Received> Messages() const;
  // Waits until pred(messages) holds; false after the timeout.
  bool WaitFor(const std::function<bool(const std::vector<Received>&)>& pred,
               std::chrono::milliseconds timeout) const;
  void Publish(const std::string& topic, const std::string& payload, bool retain = false);

 private:
  mosquitto* client_ = nullptr;
  std::vector<std::string> topics_;
  mutable std::mutex mutex_;
  std::vector<Received> messages_;
};

}  // namespace kestrune::mqtt::test
