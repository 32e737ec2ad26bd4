// SPDX-License-Identifier: Apache-2.0
#pragma once
// One connection to an MQTT broker that subscribes to one filter with QoS 1 on a
// persistent session and leaves every PUBACK to its owner (MqttWire.h says why).
// Plain TCP, or TLS (OpenSSL through Boost.Asio's context) that checks the
// broker's certificate against the CA file, or the system's CAs, and its name
// against the host. Not thread-safe: one thread connects, receives and acknowledges.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/MqttWire.h"

struct ssl_st;

namespace boost::asio::ssl {
class context;
}

namespace kestrune::archive {

struct SubscriberOptions {
  std::string host;
  int port = 1883;
  bool tls = false;
  std::string caFile, certFile, keyFile;  // TLS: empty CA file: the system's; no client certificate
  ConnectOptions connect;
  std::string filter;
  size_t payloadMax = 64 * 1024;  // a larger message arrives marked oversized, without payload
};

struct ReceivedMessage {
  std::string topic;
  std::string payload;
  bool oversized = false;
  int qos = 0;
  uint16_t packetId = 0;  // to acknowledge; 0 for QoS 0
};

class Subscriber {
 public:
  explicit Subscriber(SubscriberOptions options);
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Connects, and subscribes unless the broker still holds the session. Throws
  // std::runtime_error saying why it could not.
  void Connect(std::chrono::milliseconds timeout);
  bool Connected() const { return fd_ >= 0; }
  // Waits up to `wait` for data, or until `alsoWakeOn` (a file descriptor, -1 for
  // none) is readable, and appends each whole message that came to `out`; keeps the
  // connection alive. Throws std::runtime_error when the connection is lost (and is
  // then closed).
  void Receive(std::vector<ReceivedMessage>& out, std::chrono::milliseconds wait, int alsoWakeOn = -1);
  // The PUBACKs of these messages, in the order given, in one write.
  void Acknowledge(const std::vector<uint16_t>& packetIds);
  // Says DISCONNECT (the session stays on the broker) and closes.
  void Close();

 private:
  void Send(const std::string& bytes);
  // Bytes read (> 0), 0 at the end of the stream, -1 with errno (EAGAIN: nothing yet).
  ssize_t ReadSome(char* into, size_t size);
  bool Buffered() const;  // TLS bytes already read from the socket and not yet taken
  void Handshake(std::chrono::steady_clock::time_point deadline);
  void Drop();  // closes without a word
  [[noreturn]] void Fail(const std::string& why);
  bool TakePacket(std::vector<ReceivedMessage>& out);

  const SubscriberOptions options_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
  ssl_st* ssl_ = nullptr;
  int fd_ = -1;
  std::string buffer_;
  std::vector<ReceivedMessage> pending_;  // came before the SUBACK
  size_t skip_ = 0;  // bytes of an oversized message still to drop
  std::chrono::steady_clock::time_point lastSent_, lastHeard_;
};

}  // namespace kestrune::archive
