// SPDX-License-Identifier: Apache-2.0
// Any bytes as a caller's number (the first byte picks a reason for none): the
// key has one of its forms and says what it is, and the same number is the
// same key again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "numbers/PartyIdentity.h"

namespace {

bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune::numbers;
  static const PartyIdentity plain, tehran({"IR", "21"});
  if (size == 0) return 0;
  static const std::string_view kAbsences[] = {"", "private", "unavailable", "withheld"};
  const std::string_view absence = kAbsences[data[0] % 4];
  const std::string_view number(reinterpret_cast<const char*>(data + 1), size - 1);
  for (const PartyIdentity* parties : {&plain, &tehran}) {
    const std::string key = parties->KeyOf(number, absence);
    if (parties->KeyOf(number, absence) != key) std::abort();
    const std::string_view k = key;
    const bool e164 = k.starts_with('+') && Digits(k.substr(1)) && k.size() <= 16;
    const bool local = Digits(k);
    const bool service = k.starts_with(kServicePrefix) && Digits(k.substr(kServicePrefix.size()));
    const bool withheld = k == kPrivateKey || k == kUnavailableKey;
    const bool text = k.starts_with(kTextPrefix) && k.size() > kTextPrefix.size();
    if (int(e164) + int(local) + int(service) + int(withheld) + int(text) + int(k.empty()) != 1)
      std::abort();
    if (withheld && k != absence) std::abort();
    if (E164OfKey(k) != (e164 ? k : std::string_view())) std::abort();
    if (IsCallable(k) != (e164 || local || service)) std::abort();
  }
  return 0;
}
