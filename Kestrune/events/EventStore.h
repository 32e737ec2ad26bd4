// SPDX-License-Identifier: Apache-2.0
#pragma once
// EventQueue, CurrentEvent and RawMessageLog under one lock.
//
// Thread safety: every operation may be called from any thread; each runs
// entirely under the store's single lock, so a read of a head together with
// its removal is atomic with respect to the producers (poll worker, relay
// connections) and the other host threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "Kestrune/events/CallerDetails.h"
#include "Kestrune/events/EventRecord.h"

namespace kestrune {

// A queued record with what its message said besides; only records made from
// FSK caller-ID messages carry details. They travel with the record into
// CurrentEvent.
struct StoredEvent {
  Bytes record;
  std::optional<CallerDetails> details;
  // When the record was queued, in milliseconds of the steady clock.
  std::int64_t queuedAtMs = 0;
  // Forwarded by another PC's relay rather than made from this library's boxes.
  bool relayed = false;
};

class EventStore {
 public:
  // Capped appends stop adding at this many entries, silently.
  static constexpr std::size_t kCap = 10000;
  // Relayed records have a budget of their own, well below kCap, so that the
  // boxes' own records always find room however much other PCs send.
  static constexpr std::size_t kRelayedBudget = 1000;
  // The RawMessageLog also stops adding once its entries hold this many bytes.
  static constexpr std::size_t kRawLogBytes = 1 << 20;

  // Adds at the tail of the EventQueue while it holds fewer than kCap records.
  // Returns whether the record was added.
  bool AppendEvent(Bytes record);
  bool AppendEvent(Bytes record, CallerDetails details);
  // Device connect and disconnect records are never dropped for the cap.
  void AppendEventUncapped(Bytes record);
  // A record from another PC's relay: added while the queue holds fewer than
  // kCap records and fewer than kRelayedBudget relayed ones.
  bool AppendRelayedEvent(Bytes record);
  // Adds at the tail of the RawMessageLog while it holds fewer than kCap
  // entries and the entries, this one included, hold at most kRawLogBytes.
  bool AppendRawMessage(Bytes message);

  // A head shorter than 2 bytes is no record: every take below drops it alone
  // and leaves the records behind it queued.

  // GetNewAnswer's core: the head's code (0 for none or an unknown code). Every
  // head but a caller-ID record moves into CurrentEvent; a head shorter than
  // 2 bytes is dropped and 0 returned.
  std::int16_t NextEventCode();

  // The first steps of the caller-ID getters. With a non-empty queue the head
  // becomes CurrentEvent at once; a head shorter than 2 bytes is then dropped
  // and nothing is returned. Otherwise the head is removed whatever its code
  // and returned for the getter to read.
  std::optional<Bytes> TakeHeadForCallerId();
  // The same take, with the head's details.
  std::optional<StoredEvent> TakeHeadForCallerIdWithDetails();

  // Waits until a record is queued or the timeout passes (a negative timeout
  // waits without limit), woken by the appends. The head is taken whatever its
  // code, as GetNewAnswer and the caller-ID getters together would: it becomes
  // CurrentEvent and leaves the queue. Heads shorter than 2 bytes are dropped,
  // as the other takes do, and the wait goes on.
  std::optional<StoredEvent> WaitAndTake(std::chrono::milliseconds timeout);

  // GetNewCode's read and drop: the head of the RawMessageLog, removed. A head
  // shorter than 2 bytes is dropped alone and nothing is returned.
  std::optional<Bytes> TakeRawMessage();

  Bytes CurrentEvent() const;
  // What `read` makes of CurrentEvent, read in place under the lock (a
  // getter's call costs no copy of it); `read` must not call the store.
  template <class Read>
  auto ReadCurrentEvent(Read&& read) const {
    std::lock_guard lock(mutex_);
    return read(static_cast<const Bytes&>(currentEvent_.record));
  }
  // CurrentEvent and its details, read together.
  StoredEvent CurrentEventWithDetails() const;

  // The start of the library: both containers emptied, CurrentEvent kept.
  void ResetQueues();
  // Unload: everything emptied.
  void Clear();

  std::size_t QueuedEvents() const;
  std::size_t QueuedRelayedEvents() const;
  std::size_t LoggedMessages() const;
  std::size_t LoggedBytes() const;

 private:
  // Each requires mutex_.
  // The queue is not empty.
  void TakeEvent();
  void Queue(StoredEvent event);
  void PopEvent();
  void ClearEvents();
  void PopRawMessage();

  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<StoredEvent> eventQueue_;
  StoredEvent currentEvent_;
  std::size_t relayedQueued_ = 0;
  std::deque<Bytes> rawMessageLog_;
  std::size_t rawLogBytes_ = 0;
};

}  // namespace kestrune
