// SPDX-License-Identifier: Apache-2.0
#include "service/mqtt/CallFeed.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "calls/CallJson.h"
#include "calls/TerminalText.h"

namespace kestrune::mqtt {

bool CallRepeatFilter::FirstTime(const std::string& id, int64_t update) {
  std::string key = id + "#" + std::to_string(update);
  if (!seen_.insert(key).second) return false;
  order_.push_back(std::move(key));
  if (order_.size() > capacity_) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

std::optional<std::string> SiteOfCallsTopic(const std::string& topic, const std::string& base) {
  const std::string head = base + "/";
  const std::string tail = "/calls";
  if (!topic.starts_with(head) || !topic.ends_with(tail) ||
      topic.size() <= head.size() + tail.size())
    return std::nullopt;
  std::string site = topic.substr(head.size(), topic.size() - head.size() - tail.size());
  if (site.find('/') != std::string::npos) return std::nullopt;
  return site;
}

calls::Call ParseCallMessage(const std::string& payload, nlohmann::json* contact) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(payload);
  } catch (const nlohmann::json::exception&) {
    throw std::invalid_argument("not JSON");
  }
  if (!json.is_object()) throw std::invalid_argument("not a JSON object");
  calls::Call call;
  try {
    call = calls::CallFromJson(json);
  } catch (const nlohmann::json::exception& error) {
    throw std::invalid_argument(std::string("not a call: ") + error.what());
  } catch (const std::invalid_argument& error) {
    throw std::invalid_argument(std::string("not a call: ") + error.what());
  }
  if (call.id.empty() || call.update < 1) throw std::invalid_argument("a call without id or update");
  if (contact) {
    const auto given = json.find("contact");
    *contact = given != json.end() && given->is_object() ? *given : nlohmann::json();
  }
  return call;
}

std::string ContactName(const nlohmann::json& contact) {
  const auto name = contact.is_object() ? contact.find("name") : contact.end();
  return name != contact.end() && name->is_string() ? name->get<std::string>() : "";
}

std::string FormatCallLine(const std::string& site, const calls::Call& call,
                           const std::string& contactName) {
  std::string caller = !call.number.empty() ? call.number
                       : !call.dialled.empty() ? call.dialled
                       : !call.absence.empty() ? "(" + call.absence + ")"
                                               : "(no number yet)";
  if (!contactName.empty()) caller = contactName + "  " + caller;
  if (!call.name.empty() && call.name != contactName) caller += "  \"" + call.name + "\"";
  std::string line = calls::FormatUtc(call.startedAt) + "  " + site + "  box " +
                     std::to_string(call.slot) + " line " + std::to_string(call.line) + "  " +
                     std::string(calls::ToText(call.direction)) + "  " + caller + "  " +
                     std::string(calls::ToText(call.result));
  if (call.rings > 0) line += "  rings " + std::to_string(call.rings);
  if (call.answeredAt) line += "  talk " + std::to_string(call.talkSeconds) + " s";
  if (call.endedAt) line += "  ended";
  line += "  [" + call.id + " #" + std::to_string(call.update) + "]";
  if (call.virtualBox) line += "  [virtual box]";
  // Names, numbers and the site come from other machines.
  return calls::TerminalText(line);
}

}  // namespace kestrune::mqtt
