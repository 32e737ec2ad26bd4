// SPDX-License-Identifier: Apache-2.0
#include "numbers/NumberingPlan.h"

#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace kestrune::numbers {

using i18n::phonenumbers::PhoneNumberUtil;

std::string CheckedCountry(const std::string& country) {
  std::string upper = country;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::set<std::string> regions;
  PhoneNumberUtil::GetInstance()->GetSupportedRegions(&regions);
  if (!regions.contains(upper))
    throw PlanError("'" + country + "' is no ISO 3166 country code libphonenumber knows (such as \"IR\")");
  return upper;
}

std::string CheckedAreaCode(const std::string& areaCode) {
  const bool digits = !areaCode.empty() && areaCode.size() <= 5 &&
                      std::all_of(areaCode.begin(), areaCode.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) throw PlanError("'" + areaCode + "' is no area code: 1 to 5 digits, such as \"21\"");
  if (areaCode[0] == '0')
    throw PlanError("'" + areaCode + "': give the area code without its leading 0, such as \"" +
                    areaCode.substr(areaCode.find_first_not_of('0') == std::string::npos
                                        ? areaCode.size()
                                        : areaCode.find_first_not_of('0')) +
                    "\"");
  return areaCode;
}

NumberingPlan CheckedPlan(const NumberingPlan& plan) {
  return {CheckedCountry(plan.country), plan.areaCode.empty() ? "" : CheckedAreaCode(plan.areaCode)};
}

}  // namespace kestrune::numbers
