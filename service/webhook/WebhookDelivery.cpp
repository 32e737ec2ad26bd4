// SPDX-License-Identifier: Apache-2.0
#include "service/webhook/WebhookDelivery.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <curl/curl.h>

#include "service/mqtt/Backoff.h"
#include "service/webhook/WebhookRequest.h"

namespace kestrune::webhook {
namespace {

constexpr int kBatch = 64;
// Removing each acknowledged row alone would cost a disk sync per request.
constexpr size_t kAckBatch = 64;
constexpr auto kIdleCheck = std::chrono::seconds(1);
constexpr size_t kEventQueueMax = 10000;

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Called by libcurl about once a second and as data moves: a request in
// flight is given up when the service stops rather than held to its timeout.
int AbortWhenStopping(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

}  // namespace

struct WebhookDelivery::Curl {
  CURL* handle = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  Curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle = curl_easy_init();
  }
  ~Curl() {
    if (handle) curl_easy_cleanup(handle);
  }
};

WebhookDelivery::WebhookDelivery(WebhookSettings settings, calls::CallLog& log,
                                 std::string userAgent, std::function<void(const std::string&)> say)
    : settings_(std::move(settings)),
      log_(log),
      userAgent_(std::move(userAgent)),
      say_(std::move(say)),
      curl_(std::make_unique<Curl>()),
      startMs_(WallMs()) {}

WebhookDelivery::~WebhookDelivery() { Stop(); }

void WebhookDelivery::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void WebhookDelivery::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  abort_ = true;
  wake_.notify_all();
}

void WebhookDelivery::Stop() {
  if (!thread_.joinable()) return;
  RequestStop();
  thread_.join();
}

void WebhookDelivery::Wake() {
  {
    std::lock_guard lock(mutex_);
    hint_ = true;
  }
  wake_.notify_all();
}

void WebhookDelivery::QueueEvent(calls::OutboxMessage message) {
  {
    std::lock_guard lock(mutex_);
    if (events_.size() >= std::min(kEventQueueMax, settings_.outboxMax)) {
      events_.erase(events_.begin());
      ++droppedEvents_;
    }
    events_.push_back(std::move(message));
    hint_ = true;
  }
  wake_.notify_all();
}

void WebhookDelivery::StoreEvents() {
  std::vector<calls::OutboxMessage> events;
  {
    std::lock_guard lock(mutex_);
    events.swap(events_);
  }
  log_.OutboxAppend(events);
}

size_t WebhookDelivery::ResendFailed() {
  const size_t failed = log_.OutboxDepth(settings_.FailedSink());
  {
    std::lock_guard lock(mutex_);
    resendDue_ = true;
  }
  wake_.notify_all();
  return failed;
}

nlohmann::json WebhookDelivery::Health() const {
  const auto head = log_.OutboxPeek(1, settings_.Sink());
  double lag = 0;
  if (!head.empty()) {
    const int64_t queued = head[0].queuedAtMs > 0 ? head[0].queuedAtMs : startMs_;
    lag = std::max<int64_t>(0, WallMs() - queued) / 1000.0;
  }
  nlohmann::json health = {{"name", settings_.name},
                           {"url", settings_.ShownUrl()},
                           {"outbox_depth", log_.OutboxDepth(settings_.Sink())},
                           {"outbox_max", settings_.outboxMax},
                           {"lag_seconds", lag},
                           {"failed", log_.OutboxDepth(settings_.FailedSink())}};
  std::lock_guard lock(mutex_);
  health["state"] = state_;
  health["delivered"] = delivered_;
  health["failures"] = failures_;
  health["dropped_events"] = droppedEvents_;
  health["last_problem"] = lastProblem_.empty() ? nlohmann::json(nullptr) : nlohmann::json(lastProblem_);
  return health;
}

void WebhookDelivery::Problem(const std::string& text) {
  bool say = false;
  {
    std::lock_guard lock(mutex_);
    ++failures_;
    lastProblem_ = text;
    state_ = "retrying";
    say = text != lastSaid_;
    if (say) lastSaid_ = text;
  }
  // One line per new problem, not one per try.
  if (say) say_("webhook " + settings_.name + ": " + text);
}

WebhookDelivery::Outcome WebhookDelivery::Post(const calls::OutboxRow& row) {
  CURL* curl = curl_->handle;
  const int64_t timestamp = WallMs() / 1000;
  const std::string& body = row.message.payload;
  curl_slist* headers = nullptr;
  const auto add = [&](const std::string& line) { headers = curl_slist_append(headers, line.c_str()); };
  add(std::string("Content-Type: ") + ContentType(settings_.format));
  add("Idempotency-Key: " + row.message.topic);
  add("Kestrune-Timestamp: " + std::to_string(timestamp));
  if (settings_.secret) add("Kestrune-Signature: " + Signature(*settings_.secret, timestamp, body));
  add("Expect:");  // no 100-continue round trip
  for (const auto& [name, value] : settings_.headers) add(name + ": " + value);

  curl_easy_reset(curl);  // keeps the connection cache
  curl_easy_setopt(curl, CURLOPT_URL, settings_.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent_.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(settings_.timeoutSeconds) * 1000L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_->error);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AbortWhenStopping);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort_);
  if (!settings_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.caFile.c_str());
  curl_->error[0] = '\0';
  const CURLcode result = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  if (result == CURLE_ABORTED_BY_CALLBACK) return Outcome::Retry;  // stopping: it stays queued
  if (result != CURLE_OK) {
    Problem(curl_->error[0] ? curl_->error : curl_easy_strerror(result));
    return Outcome::Retry;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    Problem("the receiver answered " + std::to_string(status));
    return Outcome::Retry;
  }
  return Outcome::Delivered;
}

bool WebhookDelivery::TooOld(const calls::OutboxRow& row) const {
  const int64_t queued = row.queuedAtMs > 0 ? row.queuedAtMs : startMs_;
  return WallMs() - queued >= settings_.maxAgeMs;
}

void WebhookDelivery::FlushAcks() {
  if (acked_.empty()) return;
  log_.OutboxRemove(acked_);
  acked_.clear();
}

void WebhookDelivery::Run() {
  mqtt::Backoff backoff({settings_.retryFirstMs, settings_.retryMaxMs});
  int64_t lastTrimMs = 0;
  bool givingUp = false;  // said once until a delivery succeeds
  std::vector<calls::OutboxRow> rows;
  size_t next = 0;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (next >= rows.size() && !hint_ && !resendDue_ && !stopping_) {
        state_ = "idle";
        lock.unlock();
        FlushAcks();
        lock.lock();
        wake_.wait_for(lock, kIdleCheck, [&] { return stopping_ || hint_ || resendDue_; });
        hint_ = true;  // rows a recovery or another writer queued are seen within a second
      }
      if (stopping_) break;
      if (resendDue_) {
        resendDue_ = false;
        lock.unlock();
        FlushAcks();
        log_.OutboxMove(settings_.FailedSink(), settings_.Sink());
        lastSeq_ = 0;
        rows.clear();
        next = 0;
        lock.lock();
        hint_ = true;
        continue;
      }
    }
    StoreEvents();
    if (WallMs() - lastTrimMs > 1000) {
      lastTrimMs = WallMs();
      FlushAcks();
      if (const size_t dropped = log_.OutboxTrim(settings_.outboxMax, settings_.Sink()))
        say_("webhook " + settings_.name + ": more than outbox_max " +
             std::to_string(settings_.outboxMax) + " waiting; dropped the " +
             std::to_string(dropped) + " oldest");
    }
    if (next >= rows.size()) {
      {
        std::lock_guard lock(mutex_);
        hint_ = false;
      }
      rows = log_.OutboxPeek(kBatch, settings_.Sink(), lastSeq_);
      next = 0;
      if (rows.size() == size_t(kBatch)) {
        std::lock_guard lock(mutex_);
        hint_ = true;  // more behind them
      }
      if (rows.empty()) continue;
    }
    const calls::OutboxRow& row = rows[next];
    if (Post(row) == Outcome::Delivered) {
      backoff.Reset();
      givingUp = false;
      acked_.push_back(row.seq);
      lastSeq_ = row.seq;
      ++next;
      {
        std::lock_guard lock(mutex_);
        ++delivered_;
        state_ = "delivering";
      }
      if (acked_.size() >= kAckBatch) FlushAcks();
      continue;
    }
    if (TooOld(row)) {
      // It and the rows behind it that are as old: the receiver is not taking them.
      std::vector<int64_t> seqs;
      for (; next < rows.size() && TooOld(rows[next]); ++next) seqs.push_back(rows[next].seq);
      FlushAcks();
      log_.OutboxMove(settings_.Sink(), settings_.FailedSink(), seqs);
      lastSeq_ = seqs.back();
      if (!givingUp) say_("webhook " + settings_.name + ": giving up on updates older than max_age; kept as failed");
      givingUp = true;
      continue;
    }
    // Acknowledged rows go now: a long outage must not send them again.
    FlushAcks();
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(backoff.NextDelayMs()),
                   [&] { return stopping_ || resendDue_; });
  }
  FlushAcks();
}

}  // namespace kestrune::webhook
