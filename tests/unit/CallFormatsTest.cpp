// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "calls/CallCsv.h"
#include "calls/CallJson.h"
#include "calls/TerminalText.h"

namespace kestrune::calls {
namespace {

Call Sample() {
  Call c;
  c.id = "019b1a2b-3c4d-7e5f-8a6b-7c8d9e0f1a2b";
  c.box = "usb-office-box";
  c.slot = 2;
  c.line = 1;
  c.number = "09121234567";
  c.numberStandard = "09121234567";
  c.name = "Sara, \"the boss\"";
  c.checksum = "valid";
  c.callerDate = "12-13 20:15";
  c.startedAt = 1765656903123;
  c.answeredAt = 1765656905000;
  c.endedAt = 1765656911999;
  c.rings = 2;
  c.result = CallResult::Answered;
  c.talkSeconds = 6;
  c.update = 5;
  return c;
}

TEST(CallJson, RoundTripAndFieldForms) {
  const Call c = Sample();
  const nlohmann::json j = ToJson(c);
  EXPECT_EQ(j["started_at"], "2025-12-13T20:15:03.123Z");
  EXPECT_EQ(j["result"], "answered");
  EXPECT_EQ(j["direction"], "in");
  EXPECT_EQ(CallFromJson(j), c);

  Call open = c;
  open.answeredAt.reset();
  open.endedAt.reset();
  open.direction = Direction::Out;
  open.result = CallResult::Outgoing;
  const nlohmann::json k = nlohmann::json::parse(ToJson(open).dump());
  EXPECT_TRUE(k["ended_at"].is_null());
  EXPECT_EQ(CallFromJson(k), open);

  nlohmann::json bad = j;
  bad["result"] = "maybe";
  EXPECT_THROW(CallFromJson(bad), std::exception);
  bad = j;
  bad.erase("line");
  EXPECT_THROW(CallFromJson(bad), std::exception);
}

struct TimeCase {
  std::string text;
  std::optional<int64_t> ms;
};

class UtcTimes : public testing::TestWithParam<TimeCase> {};

TEST_P(UtcTimes, Parse) { EXPECT_EQ(ParseUtc(GetParam().text), GetParam().ms); }

INSTANTIATE_TEST_SUITE_P(
    CallJson, UtcTimes,
    testing::Values(TimeCase{"2025-12-13T20:15:03.123Z", 1765656903123},
                    TimeCase{"2025-12-13T20:15:03Z", 1765656903000},
                    TimeCase{"2025-12-13 20:15", 1765656900000},
                    TimeCase{"2025-12-13", 1765584000000},
                    TimeCase{"1970-01-01", 0}, TimeCase{"2025-02-30", std::nullopt},
                    TimeCase{"2025-12-13T24:00", std::nullopt},
                    TimeCase{"2025-12-13T20:15:03.1", std::nullopt},
                    TimeCase{"yesterday", std::nullopt}, TimeCase{"", std::nullopt},
                    TimeCase{"2025-12-13T20:15x", std::nullopt}));

TEST(CallCsv, QuotesAndDefusesFormulas) {
  Call c = Sample();
  c.dialled = "=HYPERLINK(\"x\")";
  c.box = "-box";
  c.partyKey = "+989121234567";
  const std::string row = ToCsvRow(c);
  EXPECT_NE(row.find(",\"Sara, \"\"the boss\"\"\","), std::string::npos) << row;
  EXPECT_NE(row.find(",\"'=HYPERLINK(\"\"x\"\")\","), std::string::npos) << row;
  EXPECT_NE(row.find(",'-box,"), std::string::npos) << row;
  EXPECT_TRUE(row.ends_with(",'+989121234567,,\r\n")) << row;  // the key, defused; no line name
  auto count = [](const std::string& s, char c) { return std::count(s.begin(), s.end(), c); };
  EXPECT_EQ(count(CsvHeader(), ','), 27);
  EXPECT_EQ(count(row, ','), 27 + 1) << row;  // and the one inside the quoted name
}

// Readers rely on the column order: the first columns stay where they were and
// every later one comes after them.
TEST(CallCsv, ColumnsAddedLaterComeAfterTheFirstOnes) {
  EXPECT_EQ(CsvHeader(),
            "id,box,slot,line,direction,number,number_standard,name,absence,checksum,caller_date,"
            "waiting,virtual,started_at,answered_at,ended_at,rings,result,talk_seconds,dialled,"
            "update,contact,note,started_at_local,time_zone,party_key,line_label,department\r\n");
}

struct LocalTimeCase {
  const char* name;
  const char* tz;
  int64_t startedAt;
  std::string tail;  // contact,note,started_at_local,time_zone as the row ends
};
void PrintTo(const LocalTimeCase& c, std::ostream* out) { *out << c.name; }

class CsvLocalTimes : public testing::TestWithParam<LocalTimeCase> {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", GetParam().tz, 1);
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// The start in the local time of the zone in force then (summer time
// included), beside the UTC times, and then the line's name; the contact, the
// note and the line's name are cells like any other, defused and quoted.
TEST_P(CsvLocalTimes, EndTheRow) {
  Call c = Sample();
  c.startedAt = GetParam().startedAt;
  const std::string row = ToCsvRow(c, {"سارا احمدی", "=call back, today", "Sales, 021", "=Sales"});
  EXPECT_TRUE(row.ends_with(",5," + GetParam().tail + ",,\"Sales, 021\",'=Sales\r\n")) << row;
  EXPECT_NE(row.find("," + FormatUtc(c.startedAt) + ","), std::string::npos) << row;
}

INSTANTIATE_TEST_SUITE_P(
    CallCsv, CsvLocalTimes,
    testing::Values(
        LocalTimeCase{"Utc", "UTC", 1765656903123,
                      "سارا احمدی,\"'=call back, today\",2025-12-13T20:15:03.123+00:00,UTC"},
        LocalTimeCase{"TehranPastMidnight", "Asia/Tehran", 1765656903123,
                      "سارا احمدی,\"'=call back, today\",2025-12-13T23:45:03.123+03:30,UTC+03:30"},
        LocalTimeCase{"NewYorkWinter", "America/New_York", 1765656903123,
                      "سارا احمدی,\"'=call back, today\",2025-12-13T15:15:03.123-05:00,EST"},
        LocalTimeCase{"NewYorkSummer", "America/New_York", 1752437703000,
                      "سارا احمدی,\"'=call back, today\",2025-07-13T16:15:03.000-04:00,EDT"}),
    [](const testing::TestParamInfo<LocalTimeCase>& info) { return std::string(info.param.name); });

struct CsvCellCase {
  const char* name;
  std::string text;
  std::string cell;  // as the row holds it
};
void PrintTo(const CsvCellCase& c, std::ostream* out) { *out << c.name; }

class CsvCells : public testing::TestWithParam<CsvCellCase> {};

// Every formula start is defused and every character that needs quotes gets
// them; a cell with neither stays as it is.
TEST_P(CsvCells, AreDefusedAndQuoted) {
  Call c = Sample();
  c.name = GetParam().text;
  const std::string row = ToCsvRow(c);
  EXPECT_NE(row.find(",09121234567," + GetParam().cell + ",,valid,"), std::string::npos) << row;
}

INSTANTIATE_TEST_SUITE_P(
    CallCsv, CsvCells,
    testing::Values(CsvCellCase{"Plain", "Sara Ahmadi", "Sara Ahmadi"},
                    CsvCellCase{"FormulaCharacterInside", "1=2+3-4@5", "1=2+3-4@5"},
                    CsvCellCase{"Equals", "=1+2", "'=1+2"},
                    CsvCellCase{"Plus", "+1+2", "'+1+2"},
                    CsvCellCase{"Minus", "-1+2", "'-1+2"},
                    CsvCellCase{"At", "@SUM(A1)", "'@SUM(A1)"},
                    CsvCellCase{"Tab", "\t=1+2", "'\t=1+2"},
                    CsvCellCase{"CarriageReturn", "\r=1+3", "\"'\r=1+3\""},
                    CsvCellCase{"Comma", "a,b", "\"a,b\""},
                    CsvCellCase{"Quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
                    CsvCellCase{"CarriageReturnInside", "a\rb", "\"a\rb\""},
                    CsvCellCase{"LineFeedInside", "a\nb", "\"a\nb\""},
                    CsvCellCase{"FormulaAndQuotes", "=A1,\"x\"", "\"'=A1,\"\"x\"\"\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Every control a terminal acts on is escaped, C1 (U+0080 to U+009F, which
// a terminal may take for ESC sequences) as well as C0 and DEL; what follows
// them, and every other character, is shown as it is.
TEST(TerminalText, EscapesEveryControlAndKeepsTheRest) {
  for (unsigned c = 0x80; c <= 0x9F; ++c) {
    const std::string utf8{'a', char(0xC2), char(c), 'b'};
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "a\\u%04xb", c);
    EXPECT_EQ(TerminalText(utf8), escaped) << std::hex << c;
  }
  for (unsigned c = 0; c < 0x20; ++c) {
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    EXPECT_EQ(TerminalText(std::string(1, char(c))), escaped) << c;
  }
  EXPECT_EQ(TerminalText("\x7f"), "\\x7f");
  EXPECT_EQ(TerminalText("a\\b"), "a\\\\b");
  // U+00A0 and U+00BF, beside C1 in UTF-8, and Persian letters stay.
  EXPECT_EQ(TerminalText("\xc2\xa0\xc2\xbf"), "\xc2\xa0\xc2\xbf");
  EXPECT_EQ(TerminalText("سارا احمدی"), "سارا احمدی");
  // A lone 0xC2 at the end is no control.
  EXPECT_EQ(TerminalText("x\xc2"), "x\xc2");
}

}  // namespace
}  // namespace kestrune::calls
