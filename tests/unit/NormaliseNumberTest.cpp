// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/NormaliseNumber.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/Escaped.h"

namespace kestrune {
namespace {

struct Case {
  std::string input;
  std::string standard;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << "'" << c.input << "' -> '" << c.standard << "'";
}

class NormaliseNumberTest : public ::testing::TestWithParam<Case> {};

TEST_P(NormaliseNumberTest, GivesTheStandardForm) {
  const Case& c = GetParam();
  Bytes in(c.input.begin(), c.input.end());
  Bytes out = NormaliseNumber(in);
  EXPECT_EQ(std::string(out.begin(), out.end()), c.standard) << "input '" << c.input << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormaliseNumberTest,
    ::testing::Values(
        Case{"", ""}, Case{"12", ""}, Case{"P", ""}, Case{"123", "123"},
        Case{"1234567", "1234567"}, Case{"12345678", "12345678"},
        Case{"021 1234 5678", "12345678"}, Case{"(021) 8888-1234", "88881234"},
        Case{"9121234567", "09121234567"}, Case{"09121234567", "09121234567"},
        Case{"+98 912 123 4567", "09121234567"}, Case{"00989121234567", "09121234567"},
        Case{"0989121234567", "09121234567"}, Case{"+98 21 1234 5678", "12345678"},
        Case{"98 (0) 21 1234 5678", "12345678"}, Case{"9809121234567", "09121234567"},
        Case{"00441234567890", "34567890"}, Case{"0001234567", "01234567"},
        Case{"12983456", "12983456"}, Case{"8123456789", "23456789"},
        Case{"91234567890", "34567890"}, Case{"9898", "098"}, Case{"098", "0"},
        Case{"000", "00"}),
    [](const auto& info) { return testing::CaseName(info.param.input); });

TEST(NormaliseNumber, KeepsOnlyDigitsOfAnyByteString) {
  Bytes in = {0x00, '0', 0xFF, '9', 0x80, '1', '2', 0x0D, '3'};
  Bytes out = NormaliseNumber(in);
  EXPECT_EQ(std::string(out.begin(), out.end()), "09123");
}

}  // namespace
}  // namespace kestrune
