// SPDX-License-Identifier: Apache-2.0
#include "archive/CallUpdate.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "calls/CallJson.h"
#include "service/mqtt/CallFeed.h"
#include "service/mqtt/MqttSettings.h"

namespace kestrune::archive {
namespace {

// The call id is the key in PostgreSQL (a uuid column), so anything else would make
// the whole batch fail; PostgreSQL's text holds no NUL either.
bool IsUuidText(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// PostgreSQL's timestamptz has no year 0 (it counts 1 BC), which the ISO form
// of a call's times can name: one such time in a batch would fail it whole,
// on every try, and hold back every update after it.
constexpr int64_t kFirstStorableMs = -62135596800000;  // 0001-01-01T00:00:00Z

bool Storable(const calls::Call& call) {
  for (const std::string* text : {&call.box, &call.number, &call.numberStandard, &call.name,
                                  &call.absence, &call.checksum, &call.callerDate, &call.dialled})
    if (text->find('\0') != std::string::npos) return false;
  for (const std::optional<int64_t> at : {std::optional(call.startedAt), call.answeredAt, call.endedAt})
    if (at && *at < kFirstStorableMs) return false;
  return IsUuidText(call.id);
}

}  // namespace

const char* RefusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::NotCallsTopic: return "not_calls_topic";
    case Refusal::NotAnUpdate: return "not_update";
    case Refusal::Oversized: return "oversized";
    case Refusal::FutureSchema: return "future_schema";
  }
  return "not_update";
}

std::variant<CallUpdate, Refusal> ReadCallUpdate(const std::string& root, const std::string& topic,
                                                 const std::string& payload, bool oversized) {
  auto site = mqtt::SiteOfCallsTopic(topic, root);
  if (!site || !mqtt::IsPlainTopicLevel(*site)) return Refusal::NotCallsTopic;
  if (oversized) return Refusal::Oversized;
  const auto json = nlohmann::json::parse(payload, nullptr, false);
  if (!json.is_object()) return Refusal::NotAnUpdate;
  if (const auto schema = json.find("schema"); schema != json.end()) {
    if (!schema->is_number_integer()) return Refusal::NotAnUpdate;
    if (schema->get<int64_t>() > kKnownSchema) return Refusal::FutureSchema;
  }
  // Read once, as the publisher's own reader (mqtt::ParseCallMessage) reads it.
  try {
    CallUpdate update{std::move(*site), calls::CallFromJson(json)};
    if (update.call.update < 1 || !Storable(update.call)) return Refusal::NotAnUpdate;
    return update;
  } catch (const nlohmann::json::exception&) {
    return Refusal::NotAnUpdate;
  } catch (const std::invalid_argument&) {
    return Refusal::NotAnUpdate;
  }
}

}  // namespace kestrune::archive
