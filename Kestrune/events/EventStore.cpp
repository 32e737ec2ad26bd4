// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/EventStore.h"

#include <utility>

namespace kestrune {

void EventStore::Queue(StoredEvent event) {
  event.queuedAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  if (event.relayed) ++relayedQueued_;
  eventQueue_.push_back(std::move(event));
  queued_.notify_all();
}

void EventStore::PopEvent() {
  if (eventQueue_.front().relayed) --relayedQueued_;
  eventQueue_.pop_front();
}

void EventStore::ClearEvents() {
  eventQueue_.clear();
  relayedQueued_ = 0;
}

void EventStore::PopRawMessage() {
  rawLogBytes_ -= rawMessageLog_.front().size();
  rawMessageLog_.pop_front();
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

bool EventStore::AppendRelayedEvent(Bytes record) {
  std::lock_guard lock(mutex_);
  if (eventQueue_.size() >= kCap || relayedQueued_ >= kRelayedBudget) return false;
  StoredEvent event{std::move(record), std::nullopt};
  event.relayed = true;
  Queue(std::move(event));
  return true;
}

bool EventStore::AppendRawMessage(Bytes message) {
  std::lock_guard lock(mutex_);
  if (rawMessageLog_.size() >= kCap || message.size() > kRawLogBytes - rawLogBytes_) return false;
  rawLogBytes_ += message.size();
  rawMessageLog_.push_back(std::move(message));
  return true;
}

void EventStore::TakeEvent() {
  if (eventQueue_.front().record.size() < 2) {
    PopEvent();
    return;
  }
  currentEvent_ = std::move(eventQueue_.front());
  PopEvent();
}

std::int16_t EventStore::NextEventCode() {
  std::lock_guard lock(mutex_);
  if (eventQueue_.empty()) return 0;
  if (eventQueue_.front().record.size() < 2) {
    PopEvent();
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
  PopEvent();
  if (currentEvent_.record.size() < 2) return std::nullopt;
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
    PopEvent();
  }
  currentEvent_ = std::move(eventQueue_.front());
  PopEvent();
  return currentEvent_;
}

std::optional<Bytes> EventStore::TakeRawMessage() {
  std::lock_guard lock(mutex_);
  if (rawMessageLog_.empty()) return std::nullopt;
  if (rawMessageLog_.front().size() < 2) {
    PopRawMessage();
    return std::nullopt;
  }
  Bytes head = std::move(rawMessageLog_.front());
  rawLogBytes_ -= head.size();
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
  ClearEvents();
  rawMessageLog_.clear();
  rawLogBytes_ = 0;
}

void EventStore::Clear() {
  ResetQueues();
  std::lock_guard lock(mutex_);
  currentEvent_ = {};
}

std::size_t EventStore::QueuedEvents() const {
  std::lock_guard lock(mutex_);
  return eventQueue_.size();
}

std::size_t EventStore::QueuedRelayedEvents() const {
  std::lock_guard lock(mutex_);
  return relayedQueued_;
}

std::size_t EventStore::LoggedMessages() const {
  std::lock_guard lock(mutex_);
  return rawMessageLog_.size();
}

std::size_t EventStore::LoggedBytes() const {
  std::lock_guard lock(mutex_);
  return rawLogBytes_;
}

}  // namespace kestrune
