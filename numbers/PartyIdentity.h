// SPDX-License-Identifier: Apache-2.0
#pragma once
// The identity of a call's far party: one key for every form a number arrives
// or is dialled in, so that the same line is the same key and two lines never
// are. Above the library, whose standard form (the last 8 digits of most
// numbers) stays what hosts see: 021-3344 5566 and 026-3344 5566 share that
// form but not a key.
//
// The keys (PartyKey.h), one form each, none equal to another form's:
//   "+982133445566"     E.164: a whole number of the plan's country or any other
//                       (international with '+' or the country's exit code)
//   "33445566"          a local number that came without its area code, where the
//                       plan has none (with one, the number is E.164 in its area);
//                       also digits of a length the country has no numbers of
//                       ("0211234567"), as sent
//   "service:110"       a short number of the country (emergency, services)
//   "private"           a caller who withheld the number
//   "unavailable"       a caller whose number the network did not give
//   "text:0912ABC"      text that is no number (letters, an extension, signs, more
//                       than 18 or fewer than 3 digits, an international number
//                       of no country's shape), its digits folded to Latin
//   ""                  no far party (nothing received, nothing dialled)
// Persian and Arabic-Indic digits count as the digits they are.
//
// Threads: any; keys once worked out are kept for the next ask, under a lock.

#include <memory>
#include <string>
#include <string_view>

#include "numbers/NumberingPlan.h"
#include "numbers/PartyKey.h"

namespace kestrune::numbers {

class PartyIdentity {
 public:
  // Throws PlanError for a plan CheckedPlan refuses.
  explicit PartyIdentity(const NumberingPlan& plan = {});
  ~PartyIdentity();
  PartyIdentity(const PartyIdentity&) = delete;
  PartyIdentity& operator=(const PartyIdentity&) = delete;

  const NumberingPlan& Plan() const { return plan_; }
  // The plan's country calling code (98) and national trunk prefix ("0"),
  // with which a whole number of the country is written nationally.
  int CountryCode() const;
  std::string TrunkPrefix() const;

  // The key of a number as received or dialled; absence ("private",
  // "unavailable") stands for a caller without a number.
  std::string KeyOf(std::string_view number, std::string_view absence = {}) const;
  // The number's E.164 form as written, no area code added; "" where it has
  // none. What a phone book entry is matched by.
  std::string E164(std::string_view number) const;

 private:
  std::string Worked(std::string_view number, std::string_view absence) const;

  struct Impl;
  NumberingPlan plan_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::numbers
