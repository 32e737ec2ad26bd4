// SPDX-License-Identifier: Apache-2.0
#pragma once
// One webhook's deliveries: a thread of its own drains the webhook's outbox
// rows oldest first over one kept connection (libcurl), so every call's
// updates arrive in order, and removes a row only once the receiver has
// answered 2xx: at least once, never lost. A refused or failed request is
// tried again after a back-off (doubling from retryFirstMs to retryMaxMs,
// drawn from the upper half of the step); a row still undelivered max_age
// after it was queued is kept apart as failed (ResendFailed gives them back).
// Nothing here blocks another output, the log's writers or the core.
//
// Threads: Wake, Health and ResendFailed from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/CallLog.h"
#include "service/webhook/WebhookSettings.h"

namespace kestrune::webhook {

class WebhookDelivery {
 public:
  WebhookDelivery(WebhookSettings settings, calls::CallLog& log, std::string userAgent,
                  std::function<void(const std::string&)> say);
  ~WebhookDelivery();
  WebhookDelivery(const WebhookDelivery&) = delete;
  WebhookDelivery& operator=(const WebhookDelivery&) = delete;

  void Start();
  // Tells the thread to end (a request in flight is cut); Stop also waits.
  void RequestStop();
  void Stop();
  void Wake();
  // A library event the webhook asked for: queued here (bounded, the oldest
  // dropped first), stored by the drain thread, delivered in turn.
  void QueueEvent(calls::OutboxMessage message);
  // {"name", "url", "state", "outbox_depth", "lag_seconds", "failed",
  //  "failures", "delivered", "last_problem"}: no secret, no header values.
  nlohmann::json Health() const;
  // Queues the failed rows again (the thread moves them back); how many.
  size_t ResendFailed();

  const WebhookSettings& Settings() const { return settings_; }

 private:
  struct Curl;
  enum class Outcome { Delivered, Retry };

  void Run();
  Outcome Post(const calls::OutboxRow& row);
  bool TooOld(const calls::OutboxRow& row) const;
  void FlushAcks();
  void StoreEvents();
  void Problem(const std::string& text);

  const WebhookSettings settings_;
  calls::CallLog& log_;
  const std::string userAgent_;
  const std::function<void(const std::string&)> say_;
  std::unique_ptr<Curl> curl_;
  const int64_t startMs_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> abort_{false};
  bool hint_ = true;
  bool resendDue_ = false;
  std::vector<calls::OutboxMessage> events_;
  uint64_t droppedEvents_ = 0;
  std::thread thread_;

  // The drain thread's own.
  std::vector<int64_t> acked_;
  int64_t lastSeq_ = 0;  // rows up to here are delivered or kept apart

  // What Health shows.
  std::string state_ = "idle";
  uint64_t delivered_ = 0, failures_ = 0;
  std::string lastProblem_;
  std::string lastSaid_;
};

}  // namespace kestrune::webhook
