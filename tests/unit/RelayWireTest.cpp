// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "Kestrune/relay/RelayWire.h"
#include "tests/support/Escaped.h"

namespace kestrune {
namespace {

TEST(RelayWire, LineIsRecordThenTagDigitsThenCrLf) {
  Latin1CodePage latin1;
  EXPECT_EQ(BuildRelayLine(Bytes{1, 2, 3}, 1234567, latin1),
            std::string("\x01\x02\x03") + "1234567\r\n");
  EXPECT_EQ(BuildRelayLine(Bytes{}, 9999999, latin1), "9999999\r\n");
}

TEST(RelayWire, HighRecordBytesTravelAsUtf8OfTheirCodePageCharacter) {
  Latin1CodePage latin1;
  EXPECT_EQ(BuildRelayLine(Bytes{2, 0xC8, 0xFF}, 1000000, latin1),
            std::string("\x02\xC3\x88\xC3\xBF") + "1000000\r\n");
}

TEST(RelayWire, ReceivedLineIsUtf8AndGetsItsLineEndBack) {
  const Bytes line{0x00, 0x41, 0x7F, 0xC3, 0x88, 0x80, 0xFF};
  EXPECT_EQ(DecodeRelayLine(line), std::u16string(u"\u0000A\u007F\u00C8\uFFFD\uFFFD\r\n", 8));
}

TEST(RelayWire, EveryRecordByteSurvivesTheRoundTrip) {
  Latin1CodePage latin1;
  Bytes record;
  for (int byte = 0; byte < 256; ++byte) record.push_back(static_cast<std::uint8_t>(byte));
  const std::string line = BuildRelayLine(record, 1234567, latin1);
  auto bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  Bytes expected = record;
  for (char c : std::string("1234567\r\n")) expected.push_back(static_cast<std::uint8_t>(c));
  // The line end comes off as the framer takes it, and back on as decoded.
  EXPECT_EQ(latin1.FromText(DecodeRelayLine({bytes, line.size() - 2})), expected);
}

struct TagTextCase {
  std::u16string_view text;
  std::u16string_view tag;
};

void PrintTo(const TagTextCase& c, std::ostream* out) {
  *out << '"' << testing::Escaped(c.text) << '"';
}

class RelayTagTextTest : public ::testing::TestWithParam<TagTextCase> {};

TEST_P(RelayTagTextTest, SevenCharactersBeforeTheLastTwoOrTheFirstSeven) {
  EXPECT_EQ(RelayTagText(GetParam().text), GetParam().tag);
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayTagTextTest,
                         ::testing::Values(TagTextCase{u"ab1234567\r\n", u"1234567"},
                                           TagTextCase{u"1234567\r\n", u"1234567"},
                                           TagTextCase{u"123456789", u"1234567"},
                                           TagTextCase{u"12345678", u"1234567"},
                                           TagTextCase{u"12345\r\n", u"12345\r\n"},
                                           TagTextCase{u"54321", u"54321"}, TagTextCase{u"x", u"x"},
                                           TagTextCase{u"1111111\r\n2222222\r\n", u"2222222"}));

}  // namespace
}  // namespace kestrune
