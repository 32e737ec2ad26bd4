// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kestrune/relay/RelayLineFramer.h"
#include "tests/support/Escaped.h"

namespace kestrune {
namespace {

struct FramerCase {
  const char* name;
  std::vector<std::string> reads;  // as the connection delivers them
  std::vector<std::string> lines;  // what the handler gets, the end's remainder last
};
void PrintTo(const FramerCase& c, std::ostream* out) { *out << c.name; }

class Framing : public ::testing::TestWithParam<FramerCase> {};

TEST_P(Framing, CutsTheStreamIntoLinesAtTagAndCrLf) {
  RelayLineFramer framer;
  std::vector<std::string> lines;
  auto sink = [&](std::span<const std::uint8_t> line) {
    lines.emplace_back(line.begin(), line.end());
  };
  for (const std::string& read : GetParam().reads)
    framer.Feed(std::span(reinterpret_cast<const std::uint8_t*>(read.data()), read.size()), sink);
  framer.Finish(sink);
  EXPECT_EQ(lines, GetParam().lines);
}

const std::string kLong(RelayLineFramer::kMaxLineBytes + 1, 'x');

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    RelayLineFramer, Framing,
    ::testing::Values(
        FramerCase{"OneLine", {"\x06\x01\x02" "1234567\r\n"}, {"\x06\x01\x02" "1234567"}},
        FramerCase{"SplitAcrossReads", {"\x06\x01\x02" "123", "4567\r", "\n"},
                   {"\x06\x01\x02" "1234567"}},
        FramerCase{"TwoInOneRead", {"\x06\x01\x02" "1111111\r\n\x04\x01\x03" "2222222\r\n"},
                   {"\x06\x01\x02" "1111111", "\x04\x01\x03" "2222222"}},
        // A caller ID whose lengths are 13 and 10 holds CR LF in its record.
        FramerCase{"CrLfInsideTheRecord", {"\x02\x01\x01\r\n" "0098912123456" "0912123456" "1234567\r\n"},
                   {"\x02\x01\x01\r\n" "0098912123456" "0912123456" "1234567"}},
        FramerCase{"NoLineEndBeforeTheClose", {"\x06\x01\x02" "1234567"}, {"\x06\x01\x02" "1234567"}},
        FramerCase{"JunkLineEndAtTheClose", {"12345\r\n"}, {"12345"}},
        FramerCase{"NothingAtAll", {}, {}},
        FramerCase{"OverlongLineIsDroppedUpToItsEnd", {kLong, "\r\n\x06\x01\x02" "1234567\r\n"},
                   {"\x06\x01\x02" "1234567"}},
        FramerCase{"OverlongAtTheCloseIsDropped", {kLong, "1234567"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(RelayLineFramer, NeverHoldsMoreThanALine) {
  RelayLineFramer framer;
  std::size_t longest = 0;
  auto sink = [&](std::span<const std::uint8_t> line) { longest = std::max(longest, line.size()); };
  const std::string junk(1 << 20, '7');
  framer.Feed(std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()), sink);
  framer.Finish(sink);
  EXPECT_EQ(longest, 0u);
}

}  // namespace
}  // namespace kestrune
