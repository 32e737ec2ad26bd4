// SPDX-License-Identifier: Apache-2.0
// Numbers typed in Persian or Arabic-Indic digits read as the ASCII digits
// the call log and the standard form know, and nothing else changed.
#include <gtest/gtest.h>

#include "text/Digits.h"
#include "text/NameCodePage.h"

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

// A name's bytes, given as ISO 8859-1 characters, read in the code page set.
TEST(NameCodePage, ReadsTheNamesBytesInTheCodePageSet) {
  const struct {
    std::string given;
    NameCodePage page;
    std::string read;
  } cases[] = {
      {"\xC3\x91\xC3\x96\xC3\x87 \xC2\x98\xC3\x87\xC3\x99\xC3\xA3", NameCodePage::Windows1256,
       "رضا کاظم"},                                             // D1 D6 C7 20 98 C7 D9 E3
      {"SARA A", NameCodePage::Windows1256, "SARA A"},          // ASCII is ASCII
      {"\xC3\x91\xC3\x96", NameCodePage::Latin1, "\xC3\x91\xC3\x96"},  // the default: as given
      {"سارا", NameCodePage::Windows1256, "سارا"},             // no byte gives U+0633: kept
      {"", NameCodePage::Windows1256, ""},
  };
  for (const auto& [given, page, read] : cases) EXPECT_EQ(ReadName(given, page), read) << given;
  EXPECT_EQ(ParseNameCodePage("Windows-1256"), NameCodePage::Windows1256);
  EXPECT_EQ(ParseNameCodePage("iso-8859-1"), NameCodePage::Latin1);
  EXPECT_EQ(ParseNameCodePage("utf-8"), std::nullopt);
}

}  // namespace
}  // namespace kestrune::text
