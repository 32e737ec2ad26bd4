// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/DtmfDecoder.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ByteStrings.h"

namespace kestrune {
namespace {

using testing::Ascii;

struct DtmfCase {
  std::string name;
  Bytes codes;
  std::optional<std::string> number;  // nothing: not decoded
};

void PrintTo(const DtmfCase& c, std::ostream* os) { *os << c.name; }

class DtmfDecoder : public ::testing::TestWithParam<DtmfCase> {};

TEST_P(DtmfDecoder, ReadsTheTrailingRunOfDigitCodes) {
  const DtmfCase& c = GetParam();
  std::optional<Bytes> number = DecodeDtmf(c.codes);
  if (!c.number) {
    EXPECT_EQ(number, std::nullopt);
  } else {
    EXPECT_EQ(number, Ascii(*c.number));
  }
}

// `count` codes cycling through 1 to 10, and the digits they stand for.
Bytes DigitCodes(std::size_t count) {
  Bytes codes;
  for (std::size_t i = 0; i < count; ++i) codes.push_back(static_cast<std::uint8_t>(i % 10 + 1));
  return codes;
}
std::string Digits(std::size_t count) {
  std::string digits;
  for (std::size_t i = 0; i < count; ++i) digits.push_back("1234567890"[i % 10]);
  return digits;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DtmfDecoder,
    ::testing::Values(DtmfCase{"SkipsFifteenAndStopsAtThirteen", {13, 1, 2, 3, 15}, "123"},
                      DtmfCase{"StopsAtZero", {1, 2, 0, 3, 4}, "34"},
                      DtmfCase{"TenIsZero", {10, 9, 1, 2}, "0912"},
                      DtmfCase{"EveryCodeADigit", {5, 5, 5, 1, 2, 3, 4}, "5551234"},
                      DtmfCase{"LastCodeStopsAtOnce", {1, 2, 3, 11}, std::nullopt},
                      DtmfCase{"LastCodeZero", {1, 2, 0}, std::nullopt},
                      DtmfCase{"HighCodeStops", {16, 7}, "7"}, DtmfCase{"OnlyFifteen", {15}, ""},
                      DtmfCase{"Empty", {}, std::nullopt},
                      DtmfCase{"FortyNineDigits", DigitCodes(49), Digits(49)},
                      DtmfCase{"FiftyDigitsGiveAnEmptyNumber", DigitCodes(50), ""},
                      DtmfCase{"FifteensDoNotCountTowardsTheLimit",
                               testing::Concat({DigitCodes(49), 15}), Digits(49)}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrune
