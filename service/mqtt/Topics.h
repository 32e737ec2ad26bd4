// SPDX-License-Identifier: Apache-2.0
#pragma once
// The topics and payloads the publisher sends under its prefix:
//   <prefix>/status                     online | offline (retained; offline is the will)
//   <prefix>/box/<box>/status           the box record (retained)
//   <prefix>/line/<box>/<line>/state    the line's state and current call (retained)
//   <prefix>/line/<box>/<line>/event    what just happened on the line, for Home Assistant
//   <prefix>/last_call                  the newest caller's call: caller, result, duration (retained)
//   <prefix>/calls                      every call update (QoS 1)
//   <prefix>/events                     every library event (QoS 0)
// <box> is the box identity made safe as one topic level (TopicBoxId). Pure functions.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "calls/Call.h"

namespace kestrune::mqtt {

// A box identity as one topic level and discovery id: kept as is when it is only
// letters, digits, '-' and '_'; otherwise those characters plus a hash of the whole,
// so that two identities never share a level.
std::string TopicBoxId(const std::string& identity);

// The version of the <prefix>/calls message's layout, its "schema" field.
// Raised when a consumer that knows only the older layout would read the new
// one wrongly (a field renamed or its meaning changed), not for added fields.
constexpr int kCallMessageSchema = 1;

struct Topics {
  std::string prefix;
  std::string Status() const { return prefix + "/status"; }
  std::string Calls() const { return prefix + "/calls"; }
  std::string Events() const { return prefix + "/events"; }
  std::string LastCall() const { return prefix + "/last_call"; }
  std::string BoxStatus(const std::string& box) const;
  std::string LineState(const std::string& box, int line) const;
  std::string LineEvent(const std::string& box, int line) const;
  // Subscriptions matching every BoxStatus and every LineState topic.
  std::string AllBoxStatuses() const { return prefix + "/box/+/status"; }
  std::string AllLineStates() const { return prefix + "/line/+/+/state"; }
};

struct BoxRecord {  // what the box status topic says
  std::string identity, firmware;
  int slot = 0, deviceNumber = 0, lines = 0;
  int64_t connectedSince = 0;  // UTC ms
  bool virtualBox = false, connected = true;
};
nlohmann::json BoxStatusPayload(const BoxRecord& box);

nlohmann::json LineStatePayload(const std::string& box, int line, const std::string& state,
                                const calls::Call* current);

// The <prefix>/last_call payload after `update`, given the one published before
// (null for none) and the caller's contact (nullopt when calls are not named);
// nullopt when it stays as it is. Every field comes from one call: the newest
// incoming call that names a caller (its number, name or absence), as of its
// latest update (a ringing call shows result "ringing", duration 0, no end).
// Before the first such call an ended call of any kind stands in, with caller "".
std::optional<nlohmann::json> NextLastCall(const nlohmann::json& published, const calls::Call& update,
                                           const std::optional<nlohmann::json>& contact);

// The Home Assistant event type a call update stands for, given the call's previous
// update (nullptr for its first): ring, incoming, answered, missed, ended, outgoing;
// nullopt when the update changes nothing an automation cares about.
std::optional<std::string> LineEventType(const calls::Call& update, const calls::Call* previous);

}  // namespace kestrune::mqtt
