// SPDX-License-Identifier: Apache-2.0
#pragma once
// The phone book's name for the number of each call listed: history reads the
// current contacts, so a contact added today names last year's calls too.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "calls/Call.h"
#include "calls/CallLog.h"
#include "contacts/ContactStore.h"

namespace kestrune::contacts {

class CallerNames {
 public:
  // Without names when the log's contacts cannot be read (written by a newer
  // version, say); warn hears why, once.
  CallerNames(const std::string& logPath, const std::function<void(const std::string&)>& warn);
  // The same for a reader that may not write the log: nothing in it changes.
  CallerNames(const std::string& logPath, ContactStore::ReadOnly,
              const std::function<void(const std::string&)>& warn);
  ~CallerNames();

  const ContactMatch* For(const calls::Call&);
  nlohmann::json Json(const calls::Call&);  // {"id", "name", "label"} or null
  std::string CsvCell(const calls::Call&);  // the name, guarded against formulas
  // The query with the numbers of the contacts its search names (see
  // ContactStore::NumbersNamed); unchanged without a search or a phone book.
  calls::CallQuery WithContacts(calls::CallQuery) const;

 private:
  std::unique_ptr<ContactStore> store_;
  std::map<std::string, std::optional<ContactMatch>> seen_;
};

}  // namespace kestrune::contacts
