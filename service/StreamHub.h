// SPDX-License-Identifier: Apache-2.0
#pragma once
// The Server-Sent Events hub: turns what the core reports into SSE frames with
// ids that grow by one, keeps the latest ones in a bounded window, and hands
// each frame to every subscriber.
//
// Shape: the hub owns the set of subscribers. The frames of one pass of the
// core (a ring's event, call and line frames) are serialised once into one
// immutable shared batch that every subscriber queues, handed out after the
// pass without the hub's lock held; the hub never waits for a subscriber (each
// bounds its own queue and drops itself when a client falls behind; the client
// resumes with Last-Event-ID).
//
// Ids: a run's ids start above startMs * 1000, so ids of a later run are above
// every id of an earlier one, and an id below the run's first tells the run it
// came from (its start). An id naming a start more than 30 days before the
// log's first stored update names no run (a run stores its first update
// sooner): the client is reset. A client that resumes gets what it missed: from the
// window, else every call update it missed from the log's update history, in
// order (without ids; a call's id and update number tell duplicates apart),
// then the window. The replay ends where the window begins, so no update comes twice. It is
// bounded per client and, while clients hold it unsent, in total; a client
// beyond either bound, or with an id no run can have given, gets "reset" and
// reloads what it shows.
//
// Threads: the ServiceObserver calls come on the core's thread; Subscribe,
// Unsubscribe, KeepAlive and CallsMissedSince on any thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calls/CallLog.h"
#include "service/ServiceObserver.h"

namespace kestrune::service {

using Frame = std::shared_ptr<const std::string>;

class StreamSubscriber {
 public:
  virtual ~StreamSubscriber() = default;
  // Queues `frames` SSE frames in one string; called on the core's thread or
  // the keep-alive's, outside the hub's lock, and must only queue.
  virtual void Deliver(const Frame&, std::size_t frames) = 0;
  // The service is ending: send what is queued and close.
  virtual void Finish() = 0;
};

struct StreamSettings {
  std::size_t window = 4096;        // frames kept for resuming clients
  std::size_t callIndex = 100000;   // (id, log sequence) pairs kept for older ids
  std::size_t maxReplayCalls = 1000;  // call updates replayed at most; below a stream's queue bound, so a resuming client is not dropped
  std::size_t maxReplayBytes = 256 * 1024;       // one client's replay
  std::size_t replayBudgetBytes = 16 * 1024 * 1024;  // every client's replay not yet sent
};

class StreamHub : public ServiceObserver {
 public:
  // Every call in a frame carries its "contact" from contactOf, when given.
  StreamHub(const calls::CallLog& log, std::int64_t startMs, StreamSettings settings = {},
            ContactOf contactOf = {});

  // The call updates a client that last saw lastEventId has missed and the
  // window cannot give it, as frames without ids, oldest first; plus whether
  // they were too many to send (the client then reloads what it shows).
  struct Replay {
    std::vector<Frame> frames;
    bool truncated = false;
    // The id cannot have come from any run: the client starts afresh (after
    // "reset", live frames only).
    bool unknownId = false;
    // The frames' share of the replay budget, given back when the last copy
    // of hold goes (the client has sent them, or left).
    std::shared_ptr<const void> hold;
  };
  Replay CallsMissedSince(const std::string& lastEventId) const;

  // Adds a subscriber; returns the window's frames after lastEventId (all of
  // them when it is older than the window; none without one), which go before
  // every frame delivered later.
  std::vector<Frame> Subscribe(const std::shared_ptr<StreamSubscriber>&,
                               const std::optional<std::string>& lastEventId);
  void Unsubscribe(const std::shared_ptr<StreamSubscriber>&);
  // A comment frame to every subscriber (keeps proxies from closing idle streams).
  void KeepAlive();
  void CountDropped();  // a subscriber dropped for falling behind

  // The state a new client starts from: boxes and lines (ServiceCore::Snapshot),
  // as an SSE frame without id.
  Frame Snapshot(const nlohmann::json& state) const;

  void OnCallUpdate(const calls::Call&, std::optional<std::int64_t> logSeq) override;
  // Hands the pass's frames, as one batch, to every subscriber.
  void OnPassEnd() override;
  void OnEvent(const nlohmann::json& event) override;
  void OnBoxChange(const BoxInfo&) override;
  void OnLineState(const std::string& box, int line, const std::string& state,
                   const calls::Call* current) override;
  void AddHealth(nlohmann::json& health) const override;
  void Stop() override;

  std::int64_t FirstId() const { return firstId_; }

 private:
  void Broadcast(const std::string& event, const nlohmann::json& data,
                 std::optional<std::int64_t> logSeq);
  std::optional<std::int64_t> ParseId(const std::string& text) const;
  Replay UnboundedReplay(const std::string& lastEventId) const;
  nlohmann::json CallJson(const calls::Call&) const;

  const calls::CallLog& log_;
  const StreamSettings settings_;
  const ContactOf contactOf_;
  const std::int64_t firstId_;        // the run's first id
  const std::int64_t runStartSeq_;    // the log's last sequence when the run began

  mutable std::mutex mutex_;
  std::int64_t nextId_;
  std::deque<std::pair<std::int64_t, Frame>> window_;
  std::deque<std::pair<std::int64_t, std::int64_t>> callIndex_;  // (frame id, log seq)
  std::set<std::shared_ptr<StreamSubscriber>> subscribers_;
  // What a delivery walks, rebuilt after the set changes; a subscriber that
  // has just left may still get a batch, which it ignores.
  using SubscriberList = std::vector<std::shared_ptr<StreamSubscriber>>;
  std::shared_ptr<const SubscriberList> delivering_ = std::make_shared<const SubscriberList>();
  bool subscribersChanged_ = false;
  std::shared_ptr<const SubscriberList> DeliveryList();  // with mutex_ held
  // The pass's frames so far: already in the window, not yet handed out. A
  // client subscribing meanwhile gets them with the batch, not from the window.
  std::string batch_;
  std::size_t batchFrames_ = 0;
  std::int64_t batchFirstId_ = 0;
  std::uint64_t dropped_ = 0;
  bool stopped_ = false;
  // Replay bytes held by clients; shared with the holds, which may outlive the hub.
  const std::shared_ptr<std::atomic<std::size_t>> replayBytes_ =
      std::make_shared<std::atomic<std::size_t>>(0);
};

// The SSE frame: "id: N\nevent: NAME\ndata: JSON\n\n" (no id line when id is
// empty).
std::string SseFrame(std::optional<std::int64_t> id, const std::string& event,
                     const nlohmann::json& data);

}  // namespace kestrune::service
