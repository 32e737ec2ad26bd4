// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <optional>

#include "Kestrune/relay/StrToInt.h"
#include "tests/support/Escaped.h"

namespace kestrune {
namespace {

using namespace std::string_view_literals;

struct StrToIntCase {
  std::u16string_view text;
  std::optional<std::int32_t> value;
};

void PrintTo(const StrToIntCase& c, std::ostream* out) {
  *out << '"' << testing::Escaped(c.text) << '"';
}

class StrToIntTest : public ::testing::TestWithParam<StrToIntCase> {};

TEST_P(StrToIntTest, ReadsLikePascal) { EXPECT_EQ(StrToInt(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(
    Cases, StrToIntTest,
    ::testing::Values(
        // Decimal, signs and leading blanks.
        StrToIntCase{u"1234567", 1234567}, StrToIntCase{u"0000042", 42}, StrToIntCase{u"   12", 12},
        StrToIntCase{u"+7", 7}, StrToIntCase{u"-7", -7}, StrToIntCase{u"  -0", 0},
        StrToIntCase{u"2147483647", 2147483647}, StrToIntCase{u"-2147483648", -2147483647 - 1},
        // Hexadecimal prefixes, X in either case, all 32 bits as a bit pattern.
        StrToIntCase{u"$1F", 31}, StrToIntCase{u"x1f", 31}, StrToIntCase{u"X1F", 31},
        StrToIntCase{u"0x1F", 31}, StrToIntCase{u"0XaB", 171}, StrToIntCase{u" -$10", -16},
        StrToIntCase{u"+0x10", 16}, StrToIntCase{u"$7FFFFFFF", 2147483647},
        StrToIntCase{u"$FFFFFFFF", -1}, StrToIntCase{u"$000000001", 1},
        // Not integers.
        StrToIntCase{u"", std::nullopt}, StrToIntCase{u"   ", std::nullopt},
        StrToIntCase{u"-", std::nullopt}, StrToIntCase{u"+", std::nullopt},
        StrToIntCase{u"$", std::nullopt}, StrToIntCase{u"0x", std::nullopt},
        StrToIntCase{u"x", std::nullopt}, StrToIntCase{u"- 7", std::nullopt},
        StrToIntCase{u"12 ", std::nullopt}, StrToIntCase{u"12a", std::nullopt},
        StrToIntCase{u"\t12", std::nullopt}, StrToIntCase{u"1.5", std::nullopt},
        StrToIntCase{u"--1", std::nullopt}, StrToIntCase{u"0x-5", std::nullopt},
        StrToIntCase{u"$G", std::nullopt}, StrToIntCase{u"12345\r\n", std::nullopt},
        StrToIntCase{u"12\0"sv, std::nullopt}, StrToIntCase{u"\uFFFD1", std::nullopt},
        StrToIntCase{u"\uFF11", std::nullopt},  // a fullwidth digit is no digit
        StrToIntCase{u"2147483648", std::nullopt}, StrToIntCase{u"-2147483649", std::nullopt},
        StrToIntCase{u"$100000000", std::nullopt}));

}  // namespace
}  // namespace kestrune
