// SPDX-License-Identifier: Apache-2.0
#include "numbers/PartyIdentity.h"

#include <phonenumbers/phonenumberutil.h>
#include <phonenumbers/shortnumberinfo.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "numbers/PartyKey.h"
#include "text/Digits.h"

namespace kestrune::numbers {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;
using i18n::phonenumbers::ShortNumberInfo;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Signs people and exchanges write numbers with; anything else (a letter, an
// extension's "x" or "ext.", '#', '*', ',') makes the text no number.
bool IsNumberSign(char c) { return std::string_view(" \t+-()./").find(c) != std::string_view::npos; }

std::string_view Trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

struct PartyIdentity::Impl {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  ShortNumberInfo shortNumbers;
  int countryCode = 0;
  // libphonenumber's parse costs some 5 µs, and a log's callers come back
  // again and again: keys once worked out are kept (the set starts afresh
  // when full, so it stays a few MB at most).
  static constexpr size_t kCached = 20000;
  std::mutex cacheMutex;
  std::unordered_map<std::string, std::string> cache;

  // The E.164 form of a whole number; "" where it cannot be one: E.164 has
  // at most 15 digits, and libphonenumber formats a longer national part of a
  // known country code (+49 and 14 more digits) all the same.
  std::string Whole(const PhoneNumber& parsed) const {
    std::string e164;
    util.Format(parsed, PhoneNumberUtil::E164, &e164);
    return e164.size() <= 16 ? e164 : std::string();
  }
};

PartyIdentity::PartyIdentity(const NumberingPlan& plan)
    : plan_(CheckedPlan(plan)), impl_(std::make_unique<Impl>()) {
  impl_->countryCode = impl_->util.GetCountryCodeForRegion(plan_.country);
}

PartyIdentity::~PartyIdentity() = default;

int PartyIdentity::CountryCode() const { return impl_->countryCode; }

std::string PartyIdentity::TrunkPrefix() const {
  std::string prefix;
  impl_->util.GetNddPrefixForRegion(plan_.country, true, &prefix);
  return prefix;
}

std::string PartyIdentity::E164(std::string_view number) const {
  const std::string latin = text::LatinDigits(number);
  PhoneNumber parsed;
  if (impl_->util.Parse(latin, plan_.country, &parsed) != PhoneNumberUtil::NO_PARSING_ERROR)
    return "";
  // Possible, not valid: a new range the library's tables do not list yet
  // still has its form; a number of the wrong length has none, nor a local
  // number without its area code (its E.164 form would be a guess).
  if (impl_->util.IsPossibleNumberWithReason(parsed) != PhoneNumberUtil::IS_POSSIBLE) return "";
  return impl_->Whole(parsed);
}

std::string PartyIdentity::KeyOf(std::string_view number, std::string_view absence) const {
  std::string asked(number);
  asked += '\0';
  asked += absence;
  {
    std::lock_guard lock(impl_->cacheMutex);
    if (const auto at = impl_->cache.find(asked); at != impl_->cache.end()) return at->second;
  }
  std::string key = Worked(number, absence);
  std::lock_guard lock(impl_->cacheMutex);
  if (impl_->cache.size() >= Impl::kCached) impl_->cache.clear();
  impl_->cache.emplace(std::move(asked), key);
  return key;
}

std::string PartyIdentity::Worked(std::string_view number, std::string_view absence) const {
  const std::string latin = text::LatinDigits(Trimmed(number));
  if (latin.empty()) {
    if (absence == kPrivateKey || absence == kUnavailableKey) return std::string(absence);
    return "";
  }
  std::string digits;
  bool signsOnly = true;
  for (char c : latin) {
    if (IsDigit(c)) digits += c;
    else signsOnly = signsOnly && IsNumberSign(c);
  }
  const auto text = [&] { return std::string(kTextPrefix) + latin; };
  // E.164 has at most 15 digits; an exit code (00) and a trunk prefix add 3.
  if (!signsOnly || digits.empty() || digits.size() > 18) return text();
  const bool international = latin.find('+') != std::string::npos || digits.starts_with("00");

  // Digits of no shape libphonenumber knows (a length the country has no
  // numbers of) are still what the caller sent, and can be dialled back as
  // sent: their digits are their key, as a local number's are. International
  // ones and fewer than 3 digits are not.
  const auto received = [&] { return international || digits.size() < 3 ? text() : digits; };
  const PhoneNumberUtil& util = impl_->util;
  PhoneNumber parsed;
  if (util.Parse(latin, plan_.country, &parsed) != PhoneNumberUtil::NO_PARSING_ERROR) return received();
  // Short numbers have at most 6 digits anywhere; asking only for those saves
  // most of a key's cost (the short number tables are regular expressions).
  if (!international && digits.size() <= 6 &&
      impl_->shortNumbers.IsValidShortNumberForRegion(parsed, plan_.country))
    return std::string(kServicePrefix) + digits;
  switch (util.IsPossibleNumberWithReason(parsed)) {
    case PhoneNumberUtil::IS_POSSIBLE:
      // A zero kept after the country code (0912 123 456, a digit short) is
      // no whole number but a mistyped one.
      if (parsed.italian_leading_zero() && !util.IsValidNumber(parsed)) return received();
      if (std::string whole = impl_->Whole(parsed); !whole.empty()) return whole;
      return received();
    case PhoneNumberUtil::IS_POSSIBLE_LOCAL_ONLY: {
      if (international) return text();
      if (plan_.areaCode.empty()) return digits;
      // The site's own area: the number whole in its country, area code first.
      PhoneNumber local;
      const std::string whole = "+" + std::to_string(impl_->countryCode) + plan_.areaCode + digits;
      if (util.Parse(whole, plan_.country, &local) != PhoneNumberUtil::NO_PARSING_ERROR ||
          util.IsPossibleNumberWithReason(local) != PhoneNumberUtil::IS_POSSIBLE)
        return digits;
      if (std::string whole = impl_->Whole(local); !whole.empty()) return whole;
      return digits;
    }
    default:
      return received();
  }
}

}  // namespace kestrune::numbers
