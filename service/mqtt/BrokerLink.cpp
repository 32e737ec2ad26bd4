// SPDX-License-Identifier: Apache-2.0
#include "service/mqtt/BrokerLink.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <mosquitto.h>

namespace kestrune::mqtt {
namespace {

// How long one pass of the library's loop may wait; Stop is noticed within it.
constexpr int kLoopTimeoutMs = 250;
constexpr size_t kLibraryErrorsMax = 600;

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// An encrypted key file would make OpenSSL ask on the terminal; a service has none.
int NoKeyPassphrase(char*, int, int, void*) { return 0; }

std::string Describe(int rc, int savedErrno) {
  switch (rc) {
    case MOSQ_ERR_ERRNO:
      return std::strerror(savedErrno);
    case MOSQ_ERR_EAI:
      return "the host name cannot be resolved";
    case MOSQ_ERR_TLS:
      return "TLS failed";
    case MOSQ_ERR_CONN_LOST:
      return "the connection was lost";
    case MOSQ_ERR_KEEPALIVE:
      return "the broker stopped answering (keepalive)";
    default:
      return mosquitto_strerror(rc);
  }
}

}  // namespace

const char* BrokerStateName(BrokerState state) {
  switch (state) {
    case BrokerState::Connecting:
      return "connecting";
    case BrokerState::Connected:
      return "connected";
    case BrokerState::Down:
      return "down";
  }
  return "down";
}

BrokerLink::BrokerLink(BrokerOptions options, Handlers handlers)
    : options_(std::move(options)), handlers_(std::move(handlers)) {
  InitLibraryOnce();
  status_.detail = "not started";
}

BrokerLink::~BrokerLink() { Stop(); }

void BrokerLink::Start() {
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

BrokerStatus BrokerLink::Status() const {
  std::lock_guard lock(statusMutex_);
  return status_;
}

void BrokerLink::SetStatus(BrokerState state, const std::string& detail, int64_t retryInMs) {
  BrokerStatus copy;
  {
    std::lock_guard lock(statusMutex_);
    status_.retryInMs = retryInMs;
    if (status_.state == state && status_.detail == detail) return;
    status_.state = state;
    status_.detail = detail;
    if (state == BrokerState::Connected) ++status_.connections;
    copy = status_;
  }
  if (handlers_.statusChanged) handlers_.statusChanged(copy);
}

std::string BrokerLink::TakeLibraryErrors() {
  std::lock_guard lock(logMutex_);
  return std::exchange(libraryErrors_, std::string());
}

std::optional<BrokerLink::Sent> BrokerLink::Publish(const BrokerMessage& message) {
  std::lock_guard lock(mutex_);
  if (!client_ || !connected_) return std::nullopt;
  int mid = 0;
  const int rc = mosquitto_publish(client_, &mid, message.topic.c_str(),
                                   static_cast<int>(message.payload.size()), message.payload.data(),
                                   message.qos, message.retain);
  if (rc != MOSQ_ERR_SUCCESS) return std::nullopt;
  return Sent{session_.load(), mid};
}

void BrokerLink::Stop(const std::optional<BrokerMessage>& farewell, std::chrono::milliseconds wait) {
  if (!thread_.joinable()) return;
  if (farewell && connected_) {
    farewellDone_ = false;
    if (const auto sent = Publish(*farewell)) {
      farewellMid_ = sent->mid;
      const auto deadline = std::chrono::steady_clock::now() + wait;
      std::unique_lock lock(mutex_);
      while (!farewellDone_ && connected_ && std::chrono::steady_clock::now() < deadline)
        wake_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (client_) mosquitto_disconnect(client_);
  }
  wake_.notify_all();
  thread_.join();
}

void BrokerLink::SleepInterruptibly(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, delay, [this] { return stopping_.load(); });
}

mosquitto* BrokerLink::NewClient(std::string& error) {
  mosquitto* client = mosquitto_new(options_.clientId.c_str(), true, this);
  if (!client) {
    error = "the MQTT client cannot be created: " + std::string(std::strerror(errno));
    return nullptr;
  }
  auto fail = [&](const std::string& what, int rc) {
    error = what + ": " + mosquitto_strerror(rc);
    const std::string details = TakeLibraryErrors();
    if (!details.empty()) error += " (" + details + ")";
    mosquitto_destroy(client);
    return nullptr;
  };
  mosquitto_log_callback_set(client, &BrokerLink::OnLog);
  mosquitto_threaded_set(client, true);
  mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_max_inflight_messages_set(client, static_cast<unsigned>(options_.maxInflight));
  if (!options_.username.empty()) {
    const int rc = mosquitto_username_pw_set(
        client, options_.username.c_str(), options_.password ? options_.password->c_str() : nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return fail("the user name cannot be set", rc);
  }
  if (options_.will) {
    const BrokerMessage& will = *options_.will;
    const int rc = mosquitto_will_set(client, will.topic.c_str(), static_cast<int>(will.payload.size()),
                                      will.payload.data(), will.qos, will.retain);
    if (rc != MOSQ_ERR_SUCCESS) return fail("the last will cannot be set", rc);
  }
  if (options_.url.tls) {
    // Without a CA file the system's certificate store decides.
    const char* caFile = options_.caFile.empty() ? nullptr : options_.caFile.c_str();
    const char* caPath = options_.caFile.empty() ? "/etc/ssl/certs" : nullptr;
    const char* certFile = options_.certFile.empty() ? nullptr : options_.certFile.c_str();
    const char* keyFile = options_.keyFile.empty() ? nullptr : options_.keyFile.c_str();
    int rc = mosquitto_tls_set(client, caFile, caPath, certFile, keyFile, &NoKeyPassphrase);
    if (rc != MOSQ_ERR_SUCCESS) return fail("TLS cannot be set up", rc);
    rc = mosquitto_tls_opts_set(client, 1 /* verify the broker's certificate */, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return fail("TLS cannot be set up", rc);
    mosquitto_tls_insecure_set(client, false);  // the host name must match the certificate
  }
  mosquitto_connect_callback_set(client, &BrokerLink::OnConnect);
  mosquitto_disconnect_callback_set(client, &BrokerLink::OnDisconnect);
  mosquitto_publish_callback_set(client, &BrokerLink::OnPublish);
  mosquitto_message_callback_set(client, &BrokerLink::OnMessage);
  return client;
}

void BrokerLink::Run() {
  Backoff backoff(options_.reconnect);
  const std::string where = options_.url.Text();
  while (!stopping_) {
    SetStatus(BrokerState::Connecting, "connecting to " + where);
    TakeLibraryErrors();
    refusal_.clear();
    std::string why;
    const uint64_t sessionBefore = session_;
    if (mosquitto* client = NewClient(why)) {
      int rc = mosquitto_connect(client, options_.url.host.c_str(), options_.url.port,
                                 options_.keepalive);
      const int savedErrno = errno;
      if (rc == MOSQ_ERR_SUCCESS) {
        {
          std::lock_guard lock(mutex_);
          client_ = client;
        }
        while (!stopping_) {
          rc = mosquitto_loop(client, kLoopTimeoutMs, 1);
          if (rc != MOSQ_ERR_SUCCESS) break;
        }
      }
      const int loopErrno = rc == MOSQ_ERR_SUCCESS ? savedErrno : errno;
      {
        std::lock_guard lock(mutex_);
        connected_ = false;
        client_ = nullptr;
      }
      wake_.notify_all();
      mosquitto_destroy(client);
      if (stopping_) break;
      const bool wasConnected = session_ != sessionBefore;
      if (wasConnected) backoff.Reset();
      if (!refusal_.empty()) {
        why = "the broker at " + where + " refused the connection: " + refusal_;
      } else {
        why = (wasConnected ? "lost the connection to " : "cannot connect to ") + where + ": " +
              Describe(rc, loopErrno);
        const std::string details = TakeLibraryErrors();
        if (!details.empty()) why += " (" + details + ")";
      }
    }
    const int64_t delayMs = backoff.NextDelayMs();
    SetStatus(BrokerState::Down, why, delayMs);
    SleepInterruptibly(std::chrono::milliseconds(delayMs));
  }
  SetStatus(BrokerState::Down, "stopped");
}

void BrokerLink::OnConnect(mosquitto* client, void* self, int rc) {
  auto* link = static_cast<BrokerLink*>(self);
  if (rc != 0) {
    link->refusal_ = mosquitto_connack_string(rc);
    return;
  }
  for (const std::string& topic : link->options_.subscriptions)
    mosquitto_subscribe(client, nullptr, topic.c_str(), 1);
  const uint64_t session = ++link->session_;
  link->connected_ = true;
  link->SetStatus(BrokerState::Connected, "connected to " + link->options_.url.Text());
  if (link->handlers_.connected) link->handlers_.connected(session);
}

void BrokerLink::OnDisconnect(mosquitto*, void* self, int) {
  auto* link = static_cast<BrokerLink*>(self);
  link->connected_ = false;
  link->wake_.notify_all();
}

void BrokerLink::OnPublish(mosquitto*, void* self, int mid) {
  auto* link = static_cast<BrokerLink*>(self);
  if (mid == link->farewellMid_) {
    link->farewellDone_ = true;
    link->wake_.notify_all();
  }
  if (link->handlers_.delivered) link->handlers_.delivered(link->session_.load(), mid);
}

void BrokerLink::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* link = static_cast<BrokerLink*>(self);
  if (!link->handlers_.message || !message || !message->topic) return;
  const std::string payload(static_cast<const char*>(message->payload),
                            message->payload ? static_cast<size_t>(message->payloadlen) : 0);
  link->handlers_.message(message->topic, payload, message->retain);
}

void BrokerLink::OnLog(mosquitto*, void* self, int level, const char* text) {
  if (!(level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) || !text) return;
  auto* link = static_cast<BrokerLink*>(self);
  std::lock_guard lock(link->logMutex_);
  if (link->libraryErrors_.size() >= kLibraryErrorsMax) return;
  if (!link->libraryErrors_.empty()) link->libraryErrors_ += "; ";
  link->libraryErrors_ += text;
}

}  // namespace kestrune::mqtt
