// SPDX-License-Identifier: Apache-2.0
#pragma once
// A number's matching forms: E.164 through libphonenumber, read in the numbering
// plan of the configured region (ISO 3166 code, IR unless set), and the
// library's own standard form, which every number with 3 or more digits has.
// Persian and Arabic-Indic digits count as the digits they are.

#include <memory>
#include <string>
#include <string_view>

#include "contacts/Contact.h"
#include "numbers/PartyIdentity.h"

namespace kestrune::contacts {

class NumberForms {
 public:
  // Throws std::invalid_argument for a region libphonenumber does not know.
  explicit NumberForms(std::string region = "IR");

  const std::string& Region() const { return parties_->Plan().country; }
  // "" where the number does not parse or cannot be a number of its country;
  // the far party's E.164 form as the calls have it (numbers::PartyIdentity).
  std::string E164(std::string_view number) const;
  static std::string Standard(std::string_view number);
  ContactNumber Forms(std::string_view entered, Label label) const;

 private:
  std::shared_ptr<const numbers::PartyIdentity> parties_;
};

}  // namespace kestrune::contacts
