// SPDX-License-Identifier: Apache-2.0
#include "contacts/LiveCallerNames.h"

namespace kestrune::contacts {

const std::string& NamedNumber(const calls::Call& c) {
  return c.direction == calls::Direction::Out ? c.dialled : c.number;
}

std::optional<ContactMatch> PartyContact(const ContactStore& store, const calls::Call& c) {
  const std::string& number = NamedNumber(c);
  return c.partyKey.empty() ? store.Lookup(number) : store.LookupParty(c.partyKey, number);
}

nlohmann::json MatchJson(const ContactMatch* match) {
  if (!match) return nullptr;
  return {{"id", match->contactId}, {"name", match->name}, {"label", ToText(match->label)}};
}

LiveCallerNames::LiveCallerNames(const std::string& logPath,
                                 const std::function<void(const std::string&)>& warn) {
  try {
    store_ = std::make_unique<ContactStore>(logPath);
  } catch (const ContactStoreError& error) {
    warn(std::string(error.what()) + "; calls shown without contact names");
  }
}

LiveCallerNames::~LiveCallerNames() = default;

std::optional<ContactMatch> LiveCallerNames::For(const calls::Call& c) {
  const std::string& number = NamedNumber(c);
  if (!store_ || number.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (last_ && last_->callId == c.id && last_->update == c.update && last_->number == number)
    return last_->match;
  std::optional<ContactMatch> match;
  try {
    match = PartyContact(*store_, c);
  } catch (const std::exception&) {
    // A phone book locked or unreadable for a moment: this update goes without
    // a name, and the next one asks again.
  }
  last_ = Answer{c.id, c.update, number, match};
  return last_->match;
}

std::optional<ContactMatch> LiveCallerNames::ForNumber(const std::string& number) {
  if (!store_ || number.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  return Lookup(number);
}

std::optional<ContactMatch> LiveCallerNames::Lookup(const std::string& number) {
  try {
    return store_->Lookup(number);
  } catch (const std::exception&) {
    // A phone book locked or unreadable for a moment: this update goes without
    // a name, and the next one asks again.
    return std::nullopt;
  }
}

nlohmann::json LiveCallerNames::Json(const calls::Call& c) {
  const auto match = For(c);
  return MatchJson(match ? &*match : nullptr);
}

}  // namespace kestrune::contacts
