#include "Kestrune/events/EventStore.h"

#include <utility>

namespace kestrune {

void EventStore::Queue(StoredEvent event) {
  event.queuedAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  eventQueue_.push_back(std::move(event));
  queued_.notify_all();
}

bool EventStore::AppendEvent(Bytes record) {
  std::lock_guard lock(mutex_);
  if (eventQueue_.size() >= kCap) return false;
  Queue({std::move(record), std::nullopt});
  return true;
}

bool EventStore::AppendEvent(Bytes record, CallerDetails details) {
  std::lock_guard lock(mutex_);
  if (eventQueue_.size() >= kCap) return false;
  Queue({std::move(record), std::move(details)});
  return true;
}

void EventStore::AppendEventUncapped(Bytes record) {
  std::lock_guard lock(mutex_);
  Queue({std::move(record), std::nullopt});
}

bool EventStore::AppendRawMessage(Bytes message) {
  std::lock_guard lock(mutex_);
  if (rawMessageLog_.size() >= kCap) return false;
  rawMessageLog_.push_back(std::move(message));
  return true;
}

void EventStore::TakeEvent() {
  if (eventQueue_.front().record.size() < 2) {
    eventQueue_.clear();
    return;
  }
  currentEvent_ = std::move(eventQueue_.front());
  eventQueue_.pop_front();
}

std::int16_t EventStore::NextEventCode() {
  std::lock_guard lock(mutex_);
  if (eventQueue_.empty()) return 0;
  if (eventQueue_.front().record.size() < 2) {
    eventQueue_.clear();
    return 0;
  }
  std::uint8_t code = eventQueue_.front().record[0];
  if (!IsReportedEventCode(code)) code = 0;
  if (code != evCallerId) TakeEvent();
  return code;
}

std::optional<Bytes> EventStore::TakeHeadForCallerId() {
  auto taken = TakeHeadForCallerIdWithDetails();
  if (!taken) return std::nullopt;
  return std::move(taken->record);
}

std::optional<StoredEvent> EventStore::TakeHeadForCallerIdWithDetails() {
  std::lock_guard lock(mutex_);
  if (eventQueue_.empty()) return std::nullopt;
  currentEvent_ = eventQueue_.front();
  if (currentEvent_.record.size() < 2) {
    eventQueue_.clear();
    return std::nullopt;
  }
  eventQueue_.pop_front();
  return currentEvent_;
}

std::optional<StoredEvent> EventStore::WaitAndTake(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto ready = [this] { return !eventQueue_.empty(); };
    if (timeout.count() < 0)
      queued_.wait(lock, ready);
    else if (!queued_.wait_until(lock, deadline, ready))
      return std::nullopt;
    if (eventQueue_.front().record.size() >= 2) break;
    eventQueue_.clear();
  }
  currentEvent_ = std::move(eventQueue_.front());
  eventQueue_.pop_front();
  return currentEvent_;
}

std::optional<Bytes> EventStore::TakeRawMessage() {
  std::lock_guard lock(mutex_);
  if (rawMessageLog_.empty()) return std::nullopt;
  if (rawMessageLog_.front().size() < 2) {
    rawMessageLog_.clear();
    return std::nullopt;
  }
  Bytes head = std::move(rawMessageLog_.front());
  rawMessageLog_.pop_front();
  return head;
}

Bytes EventStore::CurrentEvent() const {
  std::lock_guard lock(mutex_);
  return currentEvent_.record;
}

StoredEvent EventStore::CurrentEventWithDetails() const {
  std::lock_guard lock(mutex_);
  return currentEvent_;
}

void EventStore::ResetQueues() {
  std::lock_guard lock(mutex_);
  eventQueue_.clear();
  rawMessageLog_.clear();
}

void EventStore::Clear() {
  std::lock_guard lock(mutex_);
  eventQueue_.clear();
  rawMessageLog_.clear();
  currentEvent_ = {};
}

std::size_t EventStore::QueuedEvents() const {
  std::lock_guard lock(mutex_);
  return eventQueue_.size();
}

std::size_t EventStore::LoggedMessages() const {
  std::lock_guard lock(mutex_);
  return rawMessageLog_.size();
}

}  // namespace kestrune
