// SPDX-License-Identifier: Apache-2.0
#pragma once
// A contact as a client writes it:
//
//   {"name": "..", "organisation": "..", "note": "..",
//    "numbers": [{"number": "..", "label": "mobile|work|home|other"}]}
//
// name and numbers are required, organisation and note may be left out, a
// number's label is "other" when left out. Nothing else is accepted, so that a
// misspelt field is an error rather than silently lost. The phone book checks
// the rest (3 or more digits, ContactStore::Add).
//
// Pure; any thread.

#include <stdexcept>
#include <string>
#include <string_view>

#include "contacts/Contact.h"

namespace kestrune::service {

// Says what is wrong with the body, in words for the client, and which of its
// fields ("numbers[1].label"; "" for the body as a whole).
class BadContactBody : public std::invalid_argument {
 public:
  BadContactBody(const std::string& message, std::string field)
      : std::invalid_argument(message), field_(std::move(field)) {}
  const std::string& Field() const { return field_; }

 private:
  std::string field_;
};

// The contact (id 0); throws BadContactBody.
contacts::Contact ParseContactBody(std::string_view json);

}  // namespace kestrune::service
