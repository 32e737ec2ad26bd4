// SPDX-License-Identifier: Apache-2.0
#include "archive/CallUpdate.h"

#include <cctype>
#include <cstddef>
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
    // Only the hyphenated 8-4-4-4-12 form passes, so the dashes must stand at indexes 8, 13, 18
    // and 23; braces or a missing dash refuse the id.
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

constexpr size_t kMaxPartyKeyBytes = 256;
constexpr int kMaxOffsetMinutes = 18 * 60;  // ISO 8601's widest offset

bool StorableText(const nlohmann::json& value, size_t maxBytes) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() <= maxBytes && text.find('\0') == std::string::npos;
}

// Reads the fields a site adds beside the call into `update`; false when one is
// there but malformed.
bool ReadAdded(const nlohmann::json& json, CallUpdate& update) {
  constexpr size_t kAnyLength = SIZE_MAX;  // the payload's own bound holds them
  if (const auto key = json.find("party_key"); key != json.end() && !key->is_null()) {
    if (!StorableText(*key, kMaxPartyKeyBytes)) return false;
    update.partyKey = key->get<std::string>();
    update.added["party_key"] = *key;
  } else {
    update.partyKey = NumberDigits(update.call);
  }
  if (const auto e164 = json.find("party_e164"); e164 != json.end()) {
    if (!e164->is_null() && !StorableText(*e164, kMaxPartyKeyBytes)) return false;
    if (e164->is_string()) update.partyE164 = e164->get<std::string>();
    update.added["party_e164"] = *e164;
  }
  if (const auto contact = json.find("contact"); contact != json.end()) {
    if (!contact->is_null() && !contact->is_object()) return false;
    if (contact->is_object()) {
      // A flat object, as the phone book's {"id", "name", "label"} is: jsonb takes no
      // NUL in any string, and a nested one would need a walk of its own.
      for (const auto& [field, value] : contact->items())
        if (field.find('\0') != std::string::npos || value.is_structured() ||
            (value.is_string() && !StorableText(value, kAnyLength)))
          return false;
      if (const auto name = contact->find("name"); name != contact->end() && name->is_string())
        update.contactName = name->get<std::string>();
    }
    update.added["contact"] = *contact;
  }
  if (const auto note = json.find("note"); note != json.end()) {
    if (!StorableText(*note, kAnyLength)) return false;
    update.note = note->get<std::string>();
    update.added["note"] = *note;
  }
  for (const auto& [field, value] : {std::pair{"line_label", &update.lineLabel}, std::pair{"department", &update.department}}) {
    const auto found = json.find(field);
    if (found == json.end()) continue;
    if (!found->is_null() && !StorableText(*found, kMaxPartyKeyBytes)) return false;
    if (found->is_string()) *value = found->get<std::string>();
    update.added[field] = *found;
  }
  if (const auto offset = json.find("utc_offset_minutes"); offset != json.end() && !offset->is_null()) {
    if (!offset->is_number_integer()) return false;
    // One beyond int64's range would read as another, small number.
    if (offset->is_number_unsigned() && offset->get<uint64_t>() > uint64_t{kMaxOffsetMinutes}) return false;
    const int64_t minutes = offset->get<int64_t>();
    if (minutes < -kMaxOffsetMinutes || minutes > kMaxOffsetMinutes) return false;
    update.utcOffsetMinutes = static_cast<int>(minutes);
    update.added["utc_offset_minutes"] = minutes;
  }
  return true;
}

}  // namespace

std::string NumberDigits(const calls::Call& call) {
  const std::string& text =
      call.direction == calls::Direction::Out && !call.dialled.empty() ? call.dialled : call.number;
  std::string digits;
  for (const char c : text)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

std::string CallUpdate::LocalDay() const {
  const int64_t ms = call.startedAt + int64_t{utcOffsetMinutes.value_or(0)} * 60000;
  return calls::FormatUtc(ms).substr(0, 10);
}

const char* RefusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::NotCallsTopic: return "not_calls_topic";
    case Refusal::NotAnUpdate: return "not_update";
    case Refusal::Oversized: return "oversized";
    case Refusal::FutureSchema: return "future_schema";
    case Refusal::ForeignCall: return "foreign_call";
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
    if (update.call.update < 1 || !Storable(update.call) || !ReadAdded(json, update))
      return Refusal::NotAnUpdate;
    return update;
  } catch (const nlohmann::json::exception&) {
    return Refusal::NotAnUpdate;
  } catch (const std::invalid_argument&) {
    return Refusal::NotAnUpdate;
  }
}

}  // namespace kestrune::archive
