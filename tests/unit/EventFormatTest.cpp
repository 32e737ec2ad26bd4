// SPDX-License-Identifier: Apache-2.0
#include "calls/EventFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kestrune::calls {
namespace {

kst_event CallerId() {
  kst_event ev{};
  ev.code = KST_EV_CALLER_ID;
  ev.device = 1;
  ev.line = 2;
  std::strcpy(ev.number, "0211234567");
  std::strcpy(ev.number_standard, "11234567");
  std::strcpy(ev.name, "Sara \"S\" Ahmadi");
  ev.has_date = 1;
  ev.month = 12;
  ev.day = 3;
  ev.hour = 9;
  ev.minute = 5;
  ev.checksum = KST_CHECKSUM_VALID;
  ev.raw_len = 3;
  ev.raw[0] = 2;
  ev.raw[1] = 1;
  ev.raw[2] = 2;
  return ev;
}

TEST(EventFormat, ReadableLineShowsBothNumberFormsAndTheName) {
  EXPECT_EQ(FormatEventLine(CallerId(), {"15:30:00.000", false}),
            "15:30:00.000  box 1  line 2  caller-id  0211234567 (11234567)  \"Sara \"S\" Ahmadi\"");
}

TEST(EventFormat, ReadableLineMarksVirtualBoxesAndAbsentNumbers) {
  kst_event ev{};
  ev.code = KST_EV_CALLER_ID;
  ev.device = 2;
  ev.line = 1;
  ev.number_absence = KST_ABSENT_PRIVATE;
  ev.name_absence = KST_ABSENT_UNAVAILABLE;
  EXPECT_EQ(FormatEventLine(ev, {"t", true}),
            "t  box 2  line 1  caller-id  number private  name unavailable  [virtual box]");

  kst_event connect{};
  connect.code = KST_EV_DEVICE_CONNECT;
  connect.device = 1;
  connect.line = -1;
  EXPECT_EQ(FormatEventLine(connect, {"t", false}), "t  box 1          box-connected");
}

struct EscapeCase {
  const char* name;
  const char* text;
  const char* shown;
};
void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class ReadableText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ReadableText, ReachesTheTerminalWithControlCharactersEscaped) {
  kst_event ev{};
  ev.code = KST_EV_CALLER_ID;
  ev.device = 1;
  ev.line = 1;
  std::strcpy(ev.number, GetParam().text);
  std::strcpy(ev.name, GetParam().text);
  const std::string shown = GetParam().shown;
  EXPECT_EQ(FormatEventLine(ev, {"t", false}),
            "t  box 1  line 1  caller-id  " + shown + "  \"" + shown + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    EventFormat, ReadableText,
    ::testing::Values(EscapeCase{"CrLf", "0912\r\n123", "0912\\x0d\\x0a123"},
                      EscapeCase{"EscapeSequence", "\x1b[2J\x1b]0;x\x07", "\\x1b[2J\\x1b]0;x\\x07"},
                      EscapeCase{"Delete", "12\x7f", "12\\x7f"},
                      EscapeCase{"C1Csi", "\xc2\x9b" "31m", "\\u009b31m"},
                      EscapeCase{"BackslashIsDoubled", "a\\x41", "a\\\\x41"},
                      EscapeCase{"Utf8Stays", "S\xc3\xa1ra \xd8\xb9\xd9\x84\xdb\x8c", "S\xc3\xa1ra \xd8\xb9\xd9\x84\xdb\x8c"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventFormat, JsonEscapesTextAndCarriesEveryField) {
  EXPECT_EQ(FormatEventJson(CallerId(), {"15:30:00.000", true}),
            R"({"time":"15:30:00.000","event":"caller-id","code":2,"device":1,"line":2,)"
            R"("number":"0211234567","number_standard":"11234567","name":"Sara \"S\" Ahmadi",)"
            R"("date":"12-03 09:05","checksum":"valid","raw":"020102","virtual":true})");
}

TEST(EventFormat, RingShowsItsCount) {
  kst_event ev{};
  ev.code = KST_EV_RING;
  ev.device = 1;
  ev.line = 2;
  ev.value = 3;
  EXPECT_EQ(FormatEventLine(ev, {"t", false}), "t  box 1  line 2  ring #3");
  EXPECT_NE(FormatEventJson(ev, {"t", false}).find(R"("ring":3)"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::calls
