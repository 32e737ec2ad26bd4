// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a far party's key (PartyIdentity.h) says by its form alone; header only,
// for readers of keys that need no numbering plan (the calls' JSON).

#include <string>
#include <string_view>

namespace kestrune::numbers {

inline constexpr std::string_view kPrivateKey = "private";
inline constexpr std::string_view kUnavailableKey = "unavailable";
inline constexpr std::string_view kServicePrefix = "service:";
inline constexpr std::string_view kTextPrefix = "text:";

// The E.164 form a key holds ("" for every other form).
constexpr std::string_view E164OfKey(std::string_view key) {
  return key.starts_with('+') ? key : std::string_view();
}

// Whether a key is a number one can call back: E.164, local or a service number.
constexpr bool IsCallable(std::string_view key) {
  return !key.empty() &&
         (key[0] == '+' || (key[0] >= '0' && key[0] <= '9') || key.starts_with(kServicePrefix));
}

// The same test in SQL, on a column holding keys.
inline std::string CallableSql(const std::string& column) {
  return "(" + column + " GLOB '[+0-9]*' OR " + column + " GLOB 'service:*')";
}

}  // namespace kestrune::numbers
