// SPDX-License-Identifier: Apache-2.0
#pragma once
// The service's MQTT publisher (a ServiceObserver).
//
// Nothing lost: each call update's <prefix>/calls message (QoS 1) goes into the call
// log's outbox in the same transaction as the update (OutboxFor). Raw events go into
// the outbox too (QoS 0), and are the first to go when the outbox outgrows
// outbox_max. A drain thread publishes outbox rows oldest first and removes a row
// only when the broker has acknowledged it (PUBACK; for QoS 0, once written out).
// After a reconnect it starts again from the oldest row, so a message whose
// acknowledgement was lost is sent twice: consumers drop repeats by (id, update).
//
// Retained state (service status, boxes, lines, last call, Home Assistant discovery)
// is kept in memory and published again on every connect rather than stored; box and
// line states left retained by an earlier run for boxes this run has not seen are
// corrected (not connected, idle) when the broker hands them over. Line
// events for Home Assistant are live only: they are not replayed after an outage.
//
// Threads: the ServiceObserver calls come on the core's thread and only queue work;
// the drain thread does the SQLite writes and the publishing; the link's network
// thread reports acknowledgements. `say` gets one line per broker state change and
// per problem worth a line on the terminal; it is called from those threads.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "calls/CallLog.h"
#include "service/ServiceObserver.h"
#include "service/mqtt/BrokerLink.h"
#include "service/mqtt/Discovery.h"
#include "service/mqtt/MqttSettings.h"
#include "service/mqtt/Topics.h"

namespace kestrune::mqtt {

// The outbox messages of one call update: what the publisher stores with each
// update, and what the call log stores with the calls it closes at its opening.
// The call message carries the call's "contact" from contactOf, when given, and
// its "note" (as the log holds it at this update; "" for none), when given.
std::vector<calls::OutboxMessage> CallUpdateOutbox(const MqttSettings& settings,
                                                   const calls::Call& call,
                                                   const service::ContactOf& contactOf = {},
                                                   const std::optional<std::string>& note = std::nullopt);

class MqttPublisher : public service::ServiceObserver {
 public:
  // contactOf, when given, names the caller in every message about a call (the
  // call message, line events and states, the last caller).
  MqttPublisher(MqttSettings settings, calls::CallLog& log, std::string version,
                std::function<void(const std::string&)> say, service::ContactOf contactOf = {});
  ~MqttPublisher() override;

  void Start();

  std::vector<calls::OutboxMessage> OutboxFor(const calls::Call& call) override;
  void OnCallUpdate(const calls::Call& call, std::optional<int64_t> logSeq) override;
  void OnEvent(const nlohmann::json& event) override;
  void OnBoxChange(const service::BoxInfo& box) override;
  void OnLineState(const std::string& box, int line, const std::string& state,
                   const calls::Call* current) override;
  void AddHealth(nlohmann::json& health) const override;
  // Gives the outbox a short time to empty, says offline, disconnects.
  void Stop() override;

 private:
  struct InFlight {
    std::optional<int64_t> seq;  // outbox row, or none for retained/live messages
  };

  void Drain();
  void OnConnected(uint64_t session);
  void OnDelivered(uint64_t session, int mid);
  void OnMessage(const std::string& topic, const std::string& payload, bool retained);
  bool IsOwnStateTopic(const std::string& topic) const;
  void CorrectLeftoverState(const std::string& topic, const std::string& payload);
  void OnStatus(const BrokerStatus& status);
  void Report(const std::string& problem);

  // The line's state payload, with the caller's contact when calls are named.
  nlohmann::json NamedLineState(const std::string& box, int line, const std::string& state,
                                const calls::Call* current,
                                const std::optional<nlohmann::json>& contact) const;
  void SetRetained(const std::string& topic, std::string payload);  // mutex_ held
  void SetDiscovery();                                             // mutex_ held
  bool Track(const BrokerLink::Sent& sent, std::optional<int64_t> seq);  // mutex_ held
  std::vector<BrokerMessage> TakeRetainedToSend();                       // mutex_ held

  const MqttSettings settings_;
  const service::ContactOf contactOf_;
  const Topics topics_;
  const DiscoveryContext discovery_;
  calls::CallLog& log_;
  const std::function<void(const std::string&)> say_;
  std::unique_ptr<BrokerLink> link_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool flushing_ = false;
  std::thread drainThread_;

  // Connection and acknowledgements.
  uint64_t session_ = 0;       // the connection the drain works on; 0 while down
  std::unordered_map<int, InFlight> inFlight_;
  std::set<int> earlyAcks_;       // acknowledged before Publish returned its mid
  std::vector<int64_t> acked_;    // rows to remove
  int64_t lastSentSeq_ = 0;
  size_t inFlightRows_ = 0;
  bool outboxHint_ = true;

  // Work from the core's thread.
  std::deque<nlohmann::json> events_;
  // Taken from events_ and not yet in the outbox (nor in the log's memory):
  // still waiting, as /healthz counts them.
  size_t eventsBeingStored_ = 0;
  size_t droppedEvents_ = 0;
  bool holdEvents_ = false;  // the log cannot write: events wait in events_
  std::deque<BrokerMessage> live_;
  int64_t lastTrimMs_ = 0;
  bool trimDue_ = false;

  // Retained state, published again on every connect.
  std::map<std::string, std::string> retained_;
  std::set<std::string> retainedDirty_;
  std::map<std::string, BoxRecord> boxes_;
  std::unordered_map<std::string, calls::Call> openCalls_;  // previous update per call
  nlohmann::json lastCall_;

  // What /healthz and the terminal show.
  std::string lastProblem_;
  std::string lastSaid_;
  int64_t lastReportMs_ = -1000000;
  size_t unreported_ = 0;
};

}  // namespace kestrune::mqtt
