// SPDX-License-Identifier: Apache-2.0
#pragma once
// The phone book's name for calls as they happen (the event stream, MQTT, the
// terminal). Every call update reads the phone book as it is now, so a contact
// that another process (the CLI, an API request) adds while the service runs
// names the caller's next update; nothing is cached across updates.
//
// Cost: one indexed ContactStore::Lookup per call update (BM_LookupContact).
// The several parts that show one update ask for the same (call id, update,
// number) in turn, so the last answer is kept for them.
//
// Threads: any; one lookup at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "calls/Call.h"
#include "contacts/ContactStore.h"

namespace kestrune::contacts {

class LiveCallerNames {
 public:
  // Without names when the log's contacts cannot be read (written by a newer
  // version, say); warn hears why, once.
  LiveCallerNames(const std::string& logPath, const std::function<void(const std::string&)>& warn);
  ~LiveCallerNames();

  // The contact of the call's number (the dialled one for an outgoing call).
  std::optional<ContactMatch> For(const calls::Call&);
  // The contact of a number, asked afresh every time.
  std::optional<ContactMatch> ForNumber(const std::string&);
  nlohmann::json Json(const calls::Call&);  // {"id", "name", "label"} or null

 private:
  struct Answer {
    std::string callId;
    std::int64_t update = 0;
    std::string number;
    std::optional<ContactMatch> match;
  };

  std::optional<ContactMatch> Lookup(const std::string& number);  // mutex_ held

  std::unique_ptr<ContactStore> store_;
  std::mutex mutex_;
  std::optional<Answer> last_;
};

// The number a call is named by: the caller's, or the dialled one.
const std::string& NamedNumber(const calls::Call&);
// The contact of the call's far party; by its number alone for a call
// without a key (read from a version that had none).
std::optional<ContactMatch> PartyContact(const ContactStore&, const calls::Call&);
// {"id", "name", "label"} of a contact, or null.
nlohmann::json MatchJson(const ContactMatch*);

}  // namespace kestrune::contacts
