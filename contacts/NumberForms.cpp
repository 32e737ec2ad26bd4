// SPDX-License-Identifier: Apache-2.0
#include "contacts/NumberForms.h"

#include <phonenumbers/phonenumberutil.h>

#include <cctype>
#include <set>
#include <span>
#include <stdexcept>

#include "Kestrune/events/NormaliseNumber.h"
#include "text/Digits.h"

namespace kestrune::contacts {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

NumberForms::NumberForms(std::string region) : region_(std::move(region)) {
  for (char& c : region_) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::set<std::string> regions;
  PhoneNumberUtil::GetInstance()->GetSupportedRegions(&regions);
  if (!regions.contains(region_))
    throw std::invalid_argument("region '" + region_ +
                                "' is no ISO 3166 country code libphonenumber knows");
}

std::string NumberForms::E164(std::string_view number) const {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumber parsed;
  if (util.Parse(text::LatinDigits(number), region_, &parsed) != PhoneNumberUtil::NO_PARSING_ERROR)
    return "";
  // Possible, not valid: a new range the library's tables do not list yet
  // still matches; a number of the wrong length does not, nor a local number
  // without its area code (its E.164 form would be a guess).
  if (util.IsPossibleNumberWithReason(parsed) != PhoneNumberUtil::IS_POSSIBLE) return "";
  std::string e164;
  util.Format(parsed, PhoneNumberUtil::E164, &e164);
  return e164;
}

std::string NumberForms::Standard(std::string_view number) {
  const std::string latin = text::LatinDigits(number);
  const Bytes standard = NormaliseNumber(
      std::span(reinterpret_cast<const std::uint8_t*>(latin.data()), latin.size()));
  return std::string(standard.begin(), standard.end());
}

ContactNumber NumberForms::Forms(std::string_view entered, Label label) const {
  return {std::string(entered), E164(entered), Standard(entered), label};
}

}  // namespace kestrune::contacts
