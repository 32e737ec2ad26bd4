// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the service core tells the parts that publish calls and events (the SSE
// hub, the MQTT publisher, the relay fan-out).
//
// Threads: every function is called on the core's one thread, in the order
// things happened, except AddHealth (any HTTP thread) and Stop (the thread that
// shuts the service down, after the core's thread has ended). An implementation
// never blocks the core's thread: it queues work for a thread of its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/Call.h"
#include "calls/CallLog.h"

namespace kestrune::service {

// One attached box, as /api/v1/boxes shows it.
struct BoxInfo {
  int slot = 0;
  std::string identity, firmware;
  int deviceNumber = 0;
  int lines = 0;
  std::int64_t connectedSince = 0;  // UTC ms since the epoch
  bool virtualBox = false;
  bool connected = true;            // false: the box has just gone
};

// The phone book's contact for a call's number, as the API shows it: {"id",
// "name", "label"} or null. Callable from any thread. Parts given none show
// calls without a "contact" field.
using ContactOf = std::function<nlohmann::json(const calls::Call&)>;

class ServiceObserver {
 public:
  virtual ~ServiceObserver() = default;
  // Asked before a call update is stored: messages stored in the outbox in the
  // same transaction as the update, so that neither is kept without the other.
  virtual std::vector<calls::OutboxMessage> OutboxFor(const calls::Call&) { return {}; }
  // After the update is stored; logSeq is empty when the log could not store it
  // yet (it keeps it and retries).
  virtual void OnCallUpdate(const calls::Call&, std::optional<std::int64_t> /*logSeq*/) {}
  // Every library event, as the JSON object the CLI's --json prints.
  virtual void OnEvent(const nlohmann::json& /*event*/) {}
  virtual void OnBoxChange(const BoxInfo&) {}
  // state: "idle" "ringing" "in-call" "off-hook"; current is the line's open
  // call, if any, valid during the call only.
  virtual void OnLineState(const std::string& /*box*/, int /*line*/, const std::string& /*state*/,
                           const calls::Call* /*current*/) {}
  // The pass's updates, events and changes have all been told (one pass takes
  // what came at once: a ring's event, call update and line state together).
  virtual void OnPassEnd() {}
  // Adds this part's figures to /healthz.
  virtual void AddHealth(nlohmann::json& /*health*/) const {}
  // Clean shutdown: flush what can be flushed in a short time, then stop.
  virtual void Stop() {}
};

}  // namespace kestrune::service
