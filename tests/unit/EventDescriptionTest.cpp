// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/EventDescription.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/ByteStrings.h"

namespace kestrune {
namespace {

using testing::Ascii;
using testing::Concat;

struct Case {
  const char* what;
  Bytes record;
  int code, device, line, value;
  std::string number, standard;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class EventDescriptionTest : public ::testing::TestWithParam<Case> {};

TEST_P(EventDescriptionTest, GivesWhatTheRecordsGetterWould) {
  const Case& c = GetParam();
  EventDescription d = DescribeEvent({c.record, std::nullopt, 0});
  EXPECT_EQ(d.code, c.code);
  EXPECT_EQ(d.device, c.device);
  EXPECT_EQ(d.line, c.line);
  EXPECT_EQ(d.value, c.value);
  EXPECT_EQ(d.number, Ascii(c.number));
  EXPECT_EQ(d.standardNumber, Ascii(c.standard));
}

INSTANTIATE_TEST_SUITE_P(
    Records, EventDescriptionTest,
    ::testing::Values(
        Case{"ring", {6, 1, 2, 3}, 6, 1, 2, 3, "", ""},
        Case{"hook off", {4, 2, 1}, 4, 2, 1, 0, "", ""},
        Case{"alt disconnect", {20, 1, 2}, 20, 1, 2, 0, "", ""},
        Case{"dialled", Concat({5, 1, 2, 4, "0912"}), 5, 1, 2, 0, "0912", ""},
        Case{"caller id", Concat({2, 1, 1, 10, 8, "0211234567", "11234567"}), 2, 1, 1, 0,
             "0211234567", "11234567"},
        Case{"relayed caller id", Concat({2, 3, 1, 3, 3, "123", "123", "1234567", 13, 10}), 2, 3,
             1, 0, "123", "123"},
        Case{"connect", {9, 4, 1}, 9, 4, -1, 0, "", ""},
        Case{"encoded caller", {30, 1, 1, 2, 3, 11}, 30, 1, -1, 0, "", ""},
        Case{"unknown code", {21, 1, 1}, 0, 1, -1, 0, "", ""}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

TEST(EventDescription, CarriesTheCallerDetails) {
  CallerDetails details;
  details.name = Ascii("Sara");
  details.numberAbsence = AbsenceReason::kPrivate;
  EventDescription d = DescribeEvent({{30, 1}, details, 0});
  EXPECT_EQ(d.details, details);
}

}  // namespace
}  // namespace kestrune
