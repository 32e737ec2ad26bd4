// SPDX-License-Identifier: Apache-2.0
#include "contacts/CallerNames.h"

#include "calls/CallCsv.h"
#include "contacts/LiveCallerNames.h"

namespace kestrune::contacts {
namespace {

template <typename... Access>
std::unique_ptr<ContactStore> Opened(const std::string& logPath,
                                     const std::function<void(const std::string&)>& warn,
                                     Access... access) {
  try {
    return std::make_unique<ContactStore>(logPath, access...);
  } catch (const NoPhoneBook&) {
    return nullptr;
  } catch (const ContactStoreError& error) {
    warn(std::string(error.what()) + "; calls shown without contact names");
    return nullptr;
  }
}

}  // namespace

CallerNames::CallerNames(const std::string& logPath, const std::function<void(const std::string&)>& warn)
    : store_(Opened(logPath, warn)) {}

CallerNames::CallerNames(const std::string& logPath, ContactStore::ReadOnly readOnly,
                         const std::function<void(const std::string&)>& warn)
    : store_(Opened(logPath, warn, readOnly)) {}

CallerNames::~CallerNames() = default;

const ContactMatch* CallerNames::For(const calls::Call& c) {
  const std::string& number = NamedNumber(c);
  if (!store_ || number.empty()) return nullptr;
  // One far party is one contact, whatever form its number came in.
  const std::string seen = c.partyKey.empty() ? "\n" + number : c.partyKey;
  auto at = seen_.find(seen);
  if (at == seen_.end()) at = seen_.emplace(seen, PartyContact(*store_, c)).first;
  return at->second ? &*at->second : nullptr;
}

nlohmann::json CallerNames::Json(const calls::Call& c) {
  return MatchJson(For(c));
}

std::string CallerNames::CsvCell(const calls::Call& c) {
  const ContactMatch* match = For(c);
  return calls::CsvCell(match ? match->name : "");
}

calls::CallQuery CallerNames::WithContacts(calls::CallQuery query) const {
  if (store_ && query.search) query.searchNumbers = store_->NumbersNamed(*query.search);
  return query;
}

}  // namespace kestrune::contacts
