// SPDX-License-Identifier: Apache-2.0
#include "service/mqtt/Topics.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "calls/CallJson.h"

namespace kestrune::mqtt {

std::string TopicBoxId(const std::string& identity) {
  std::string safe;
  bool changed = identity.empty();
  for (char c : identity) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
      safe += c;
    } else {
      changed = true;
      if (!safe.empty() && safe.back() != '_') safe += '_';
    }
  }
  if (!changed && safe.size() <= 64) return safe;
  // FNV-1a: stable across runs and builds, so retained topics stay put.
  uint64_t hash = 14695981039346656037ull;
  for (char c : identity) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  if (safe.size() > 40) safe = safe.substr(safe.size() - 40);  // the distinctive end of a path
  while (!safe.empty() && safe.front() == '_') safe.erase(0, 1);
  char tag[20];
  std::snprintf(tag, sizeof tag, "%08x", static_cast<uint32_t>(hash ^ (hash >> 32)));
  return (safe.empty() ? std::string("box") : safe) + "-" + tag;
}

std::string Topics::BoxStatus(const std::string& box) const {
  return prefix + "/box/" + TopicBoxId(box) + "/status";
}
std::string Topics::LineState(const std::string& box, int line) const {
  return prefix + "/line/" + TopicBoxId(box) + "/" + std::to_string(line) + "/state";
}
std::string Topics::LineEvent(const std::string& box, int line) const {
  return prefix + "/line/" + TopicBoxId(box) + "/" + std::to_string(line) + "/event";
}

nlohmann::json BoxStatusPayload(const BoxRecord& box) {
  return {{"identity", box.identity},
          {"box_id", TopicBoxId(box.identity)},
          {"slot", box.slot},
          {"device_number", box.deviceNumber},
          {"firmware", box.firmware},
          {"lines", box.lines},
          {"virtual", box.virtualBox},
          {"connected", box.connected},
          {"connected_since",
           box.connectedSince > 0 ? nlohmann::json(calls::FormatUtc(box.connectedSince)) : nullptr}};
}

nlohmann::json LineStatePayload(const std::string& box, int line, const std::string& state,
                                const calls::Call* current) {
  nlohmann::json payload = {{"box", box}, {"line", line}, {"state", state}};
  if (current) {
    payload["call_id"] = current->id;
    payload["number"] = current->number;
    payload["name"] = current->name;
    payload["direction"] = current->direction == calls::Direction::In ? "in" : "out";
  } else {
    payload["call_id"] = nullptr;
    payload["number"] = nullptr;
    payload["name"] = nullptr;
    payload["direction"] = nullptr;
  }
  return payload;
}

std::optional<nlohmann::json> NextLastCall(const nlohmann::json& published, const calls::Call& update,
                                           const std::optional<nlohmann::json>& contact) {
  const bool namesCaller = update.direction == calls::Direction::In &&
                           (!update.number.empty() || !update.name.empty() || !update.absence.empty());
  const bool haveCaller = published.is_object() && published.value("caller", "") != "";
  const bool sameCall = published.is_object() && published.value("call_id", "") == update.id;
  if (namesCaller) {
    // An older call's late update (a call on another line ending) does not take
    // the place of a newer caller.
    if (haveCaller && !sameCall && published.value("started_at", "") > calls::FormatUtc(update.startedAt))
      return std::nullopt;
  } else if (haveCaller || update.Open()) {
    return std::nullopt;
  }
  const bool named = contact && contact->is_object() && (*contact)["name"].is_string();
  nlohmann::json next = {
      {"caller", !namesCaller           ? std::string()
                 : named                ? (*contact)["name"].get<std::string>()
                 : !update.name.empty()   ? update.name
                 : !update.number.empty() ? update.number
                                          : update.absence},
      {"number", namesCaller ? update.number : std::string()},
      {"name", namesCaller ? update.name : std::string()},
      {"call_id", update.id},
      {"started_at", calls::FormatUtc(update.startedAt)},
      {"result", std::string(calls::ToText(update.result))},
      {"duration", update.talkSeconds},
      {"ended_at", update.endedAt ? nlohmann::json(calls::FormatUtc(*update.endedAt)) : nlohmann::json()}};
  if (contact) next["contact"] = namesCaller ? *contact : nlohmann::json();
  if (next == published) return std::nullopt;
  return next;
}

std::optional<std::string> LineEventType(const calls::Call& update, const calls::Call* previous) {
  using calls::CallResult;
  const bool ended = update.endedAt.has_value();
  if (!previous) {
    if (update.direction == calls::Direction::Out) return "outgoing";
    if (ended) return update.result == CallResult::Missed ? "missed" : "ended";
    return "incoming";
  }
  if (ended && !previous->endedAt)
    return update.result == CallResult::Missed ? "missed" : "ended";
  if (update.answeredAt && !previous->answeredAt) return "answered";
  if (update.rings > previous->rings) return "ring";
  return std::nullopt;
}

}  // namespace kestrune::mqtt
