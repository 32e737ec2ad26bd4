// SPDX-License-Identifier: Apache-2.0
#pragma once
// One client connection to an MQTT broker, kept up for as long as the link runs:
// connects, reconnects after any failure with back-off and jitter and never gives up,
// subscribes again after each connect, and says each change of state in plain words
// (unreachable, refused credentials, certificate problems, lost connection).
//
// Each connection is a fresh libmosquitto client, so nothing queued on a connection
// that broke is sent again behind the owner's back: after `connected` the owner
// republishes what it still needs (the outbox knows what was not acknowledged).
//
// Threads: the link runs one network thread. Publish and Status may be called from any
// thread. The handlers run on the network thread; they must return quickly and must
// not call Publish or Stop while holding a lock that Publish's caller may hold.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/mqtt/Backoff.h"
#include "service/mqtt/BrokerUrl.h"

struct mosquitto;
struct mosquitto_message;

namespace kestrune::mqtt {

struct BrokerMessage {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
};

struct BrokerOptions {
  BrokerUrl url;
  std::string caFile, certFile, keyFile;
  std::string username;
  std::optional<std::string> password;
  std::string clientId;
  int keepalive = 60;
  std::optional<BrokerMessage> will;
  std::vector<std::string> subscriptions;  // subscribed with QoS 1 after every connect
  BackoffSettings reconnect;
  int maxInflight = 200;  // QoS 1 messages awaiting PUBACK before the library queues
};

enum class BrokerState { Connecting, Connected, Down };
const char* BrokerStateName(BrokerState state);  // "connecting" "connected" "down"

struct BrokerStatus {
  BrokerState state = BrokerState::Down;
  std::string detail;       // why it is down, or where it is connected
  int64_t retryInMs = 0;    // while down: when the next attempt starts
  int64_t connections = 0;  // successful connects so far
};

class BrokerLink {
 public:
  struct Handlers {
    // A new connection is up (session counts from 1 and grows per connection).
    std::function<void(uint64_t session)> connected;
    // The broker acknowledged a QoS 1 message, or a QoS 0 message was written out.
    std::function<void(uint64_t session, int mid)> delivered;
    // retained: the broker's stored copy, sent because of a new subscription.
    std::function<void(const std::string& topic, const std::string& payload, bool retained)>
        message;
    // The state or its cause changed (not called for a mere new retry time).
    std::function<void(const BrokerStatus&)> statusChanged;
  };
  struct Sent {
    uint64_t session = 0;
    int mid = 0;
  };

  BrokerLink(BrokerOptions options, Handlers handlers);
  ~BrokerLink();
  BrokerLink(const BrokerLink&) = delete;
  BrokerLink& operator=(const BrokerLink&) = delete;

  void Start();
  // Hands the message to the current connection. nullopt while there is none.
  std::optional<Sent> Publish(const BrokerMessage& message);
  // Sends `farewell` when connected and waits up to `wait` for it to be acknowledged,
  // disconnects cleanly (so the broker does not send the will) and joins the thread.
  void Stop(const std::optional<BrokerMessage>& farewell = std::nullopt,
            std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
  BrokerStatus Status() const;

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnLog(mosquitto*, void* self, int level, const char* text);

  void Run();
  mosquitto* NewClient(std::string& error);
  void SetStatus(BrokerState state, const std::string& detail, int64_t retryInMs = 0);
  std::string TakeLibraryErrors();
  void SleepInterruptibly(std::chrono::milliseconds delay);

  const BrokerOptions options_;
  const Handlers handlers_;

  // Guards client_'s lifetime. Held around library calls from other threads, so the
  // library's callbacks never take it.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  mosquitto* client_ = nullptr;
  mutable std::mutex statusMutex_;
  BrokerStatus status_;
  std::atomic<bool> connected_{false};
  std::atomic<uint64_t> session_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> farewellMid_{-1};
  std::atomic<bool> farewellDone_{false};
  std::string refusal_;  // network thread only

  std::mutex logMutex_;
  std::string libraryErrors_;

  std::thread thread_;
};

}  // namespace kestrune::mqtt
