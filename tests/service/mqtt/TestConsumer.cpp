// SPDX-License-Identifier: Apache-2.0
#include "tests/service/mqtt/TestConsumer.h"

#include <stdexcept>
#include <thread>

#include <mosquitto.h>

namespace kestrune::mqtt::test {

TestConsumer::TestConsumer(int port, std::vector<std::string> topics, const std::string& clientId)
    : topics_(std::move(topics)) {
  mosquitto_lib_init();
  client_ = mosquitto_new(clientId.c_str(), false, this);
  if (!client_) throw std::runtime_error("mosquitto_new failed");
  mosquitto_reconnect_delay_set(client_, 1, 1, false);
  mosquitto_connect_callback_set(client_, [](mosquitto* m, void* self, int rc) {
    if (rc != 0) return;
    for (const std::string& topic : static_cast<TestConsumer*>(self)->topics_)
      mosquitto_subscribe(m, nullptr, topic.c_str(), 1);
  });
  mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
    auto* consumer = static_cast<TestConsumer*>(self);
    std::lock_guard lock(consumer->mutex_);
    consumer->messages_.push_back(
        {m->topic, std::string(static_cast<const char*>(m->payload), size_t(m->payloadlen)),
         m->retain});
  });
  if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
    throw std::runtime_error("the test consumer cannot connect");
  mosquitto_loop_start(client_);
}

TestConsumer::~TestConsumer() {
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, false);  // the loop ends after the disconnect
  mosquitto_destroy(client_);
}

std::vector<Received> TestConsumer::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

bool TestConsumer::WaitFor(const std::function<bool(const std::vector<Received>&)>& pred,
                           std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred(Messages())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TestConsumer::Publish(const std::string& topic, const std::string& payload, bool retain) {
  mosquitto_publish(client_, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1, retain);
}

}  // namespace kestrune::mqtt::test
