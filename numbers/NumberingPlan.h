// SPDX-License-Identifier: Apache-2.0
#pragma once
// The site's numbering plan: its country (ISO 3166, as libphonenumber knows
// them) and its own area code, which the exchange leaves off local callers.

#include <stdexcept>
#include <string>

namespace kestrune::numbers {

struct NumberingPlan {
  std::string country = "IR";
  std::string areaCode;  // "21": digits without the trunk prefix; "" when unknown
  bool operator==(const NumberingPlan&) const = default;
};

class PlanError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The country in capitals; throws PlanError for a code libphonenumber does not
// know ("IR", "ir" and "DE" are codes, "Iran" and "XX" are not).
std::string CheckedCountry(const std::string& country);
// Throws PlanError unless the area code is 1 to 5 digits '0' to '9' without a
// leading '0' (the trunk prefix is the plan's to add, never the setting's).
std::string CheckedAreaCode(const std::string& areaCode);
// Both checked, as above.
NumberingPlan CheckedPlan(const NumberingPlan&);

}  // namespace kestrune::numbers
