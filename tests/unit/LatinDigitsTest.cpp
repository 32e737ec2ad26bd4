// SPDX-License-Identifier: Apache-2.0
// Numbers typed in Persian or Arabic-Indic digits read as the ASCII digits
// the call log and the standard form know, and nothing else changed.
#include <gtest/gtest.h>

#include "text/Digits.h"

namespace kestrune::text {
namespace {

TEST(LatinDigits, ReadsPersianAndArabicIndicDigitsAndKeepsEverythingElse) {
  const struct {
    std::string typed, expected;
  } cases[] = {
      {"۰۹۱۲ ۱۲۳ ۴۵۶۷", "0912 123 4567"},        // Persian (U+06F0 to U+06F9)
      {"٠١٢٣٤٥٦٧٨٩", "0123456789"},              // Arabic-Indic (U+0660 to U+0669)
      {"+۹۸ (21) ٤٤-55", "+98 (21) 44-55"},       // scripts mixed, signs kept
      {"سارا احمدی", "سارا احمدی"},              // letters of the same blocks unchanged
      {"\xD9\xAA\xDB\xAF\xDB\xBA", "\xD9\xAA\xDB\xAF\xDB\xBA"},  // U+066A, U+06EF, U+06FA: next to the digits
      {"12\xDB", "12\xDB"},                       // a lead byte cut off at the end
      {"\xDB\xDB\xB5", "\xDB" "5"},              // a stray lead byte, then a digit
      {"", ""},
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(LatinDigits(typed), expected) << typed;
}

}  // namespace
}  // namespace kestrune::text
