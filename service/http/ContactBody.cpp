// SPDX-License-Identifier: Apache-2.0
#include "service/http/ContactBody.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "text/Digits.h"

namespace kestrune::service {
namespace {

using nlohmann::json;

using contacts::kMaxNameBytes;
using contacts::kMaxNoteBytes;
using contacts::kMaxNumberBytes;

// field: the part at fault ("numbers[1].label"), "" for the body as a whole.
[[noreturn]] void Bad(const std::string& field, const std::string& message) {
  throw BadContactBody(message, field);
}

// where ("numbers[1].", "" at the top) and a key, as a field's name.
std::string FieldOf(const std::string& where, std::string_view key) {
  std::string field = where + std::string(key);
  if (!field.empty() && field.back() == '.') field.pop_back();
  return field;
}

void OnlyFields(const json& object, std::initializer_list<std::string_view> known,
                const std::string& where) {
  for (const auto& [key, value] : object.items())
    if (std::find(known.begin(), known.end(), key) == known.end())
      Bad(FieldOf(where, key), where + "unknown field '" + key + "'");
}

// A line of text: no control characters (a note may hold line breaks).
std::string Text(const json& object, const std::string& key, const std::string& where, size_t max,
                 bool lineBreaks = false) {
  if (!object.contains(key)) return "";
  const json& value = object.at(key);
  if (!value.is_string()) Bad(FieldOf(where, key), where + key + ": expected a string");
  const std::string text = value.get<std::string>();
  if (const std::string problem = contacts::TextProblem(text, max, lineBreaks); !problem.empty())
    Bad(FieldOf(where, key), where + key + ": " + problem);
  return text;
}

contacts::ContactNumber Number(const json& entry, const std::string& where) {
  if (!entry.is_object()) Bad(FieldOf(where, ""), where + "expected {\"number\": \"...\", \"label\": \"...\"}");
  OnlyFields(entry, {"number", "label"}, where);
  if (!entry.contains("number")) Bad(FieldOf(where, "number"), where + "number: required");
  contacts::ContactNumber number;
  number.entered = Text(entry, "number", where, kMaxNumberBytes);
  const std::string latin = text::LatinDigits(number.entered);
  if (std::none_of(latin.begin(), latin.end(), [](char c) { return c >= '0' && c <= '9'; }))
    Bad(FieldOf(where, "number"), where + "number: '" + number.entered + "' has no digits");
  if (entry.contains("label")) {
    const auto label = entry.at("label").is_string()
                           ? contacts::LabelFromText(entry.at("label").get<std::string>())
                           : std::nullopt;
    if (!label) Bad(FieldOf(where, "label"), where + "label: expected mobile, work, home or other");
    number.label = *label;
  }
  return number;
}

}  // namespace

contacts::Contact ParseContactBody(std::string_view text) {
  const json body = json::parse(text, nullptr, false);
  if (body.is_discarded()) Bad("", "the body is not JSON (or not UTF-8)");
  if (!body.is_object()) Bad("", "expected a contact: {\"name\": \"...\", \"numbers\": [...]}");
  OnlyFields(body, {"name", "organisation", "note", "numbers"}, "");
  contacts::Contact contact;
  contact.name = Text(body, "name", "", kMaxNameBytes);
  if (contact.name.find_first_not_of(" \t") == std::string::npos) Bad("name", "name: required");
  contact.organisation = Text(body, "organisation", "", kMaxNameBytes);
  contact.note = Text(body, "note", "", kMaxNoteBytes, true);
  if (!body.contains("numbers") || !body.at("numbers").is_array() || body.at("numbers").empty())
    Bad("numbers", "numbers: expected a list of one or more numbers");
  const json& numbers = body.at("numbers");
  if (numbers.size() > contacts::kMaxContactNumbers)
    Bad("numbers", "numbers: at most " + std::to_string(contacts::kMaxContactNumbers));
  for (size_t i = 0; i < numbers.size(); ++i)
    contact.numbers.push_back(Number(numbers[i], "numbers[" + std::to_string(i) + "]."));
  return contact;
}

}  // namespace kestrune::service
