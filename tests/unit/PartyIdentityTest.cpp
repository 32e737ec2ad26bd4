// SPDX-License-Identifier: Apache-2.0
// The far party's key of each shape a number comes in, in a plan without an
// area code and in Tehran's (21): three cities that share their last 8
// digits, mobiles and international numbers however written, service numbers,
// withheld callers and text that is no number.
#include <gtest/gtest.h>

#include "numbers/PartyIdentity.h"

namespace kestrune::numbers {
namespace {

struct KeyCase {
  const char* name;
  const char* number;
  const char* absence;
  const char* withoutAreaCode;  // the key in IR with no area code
  const char* inTehran;         // the key in IR, area code 21
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const KeyCase kKeys[] = {
    {"Tehran", "021-3344 5566", "", "+982133445566", "+982133445566"},
    {"Karaj", "02633445566", "", "+982633445566", "+982633445566"},
    {"Isfahan", "(031) 3344-5566", "", "+983133445566", "+983133445566"},
    {"LocalWithoutAreaCode", "33445566", "", "33445566", "+982133445566"},
    {"LocalInPersianDigits", "۳۳۴۴ ۵۵۶۶", "", "33445566", "+982133445566"},
    {"NationalInPersianDigits", "۰۲۶-۳۳۴۴۵۵۶۶", "", "+982633445566", "+982633445566"},
    {"Mobile", "09121234567", "", "+989121234567", "+989121234567"},
    {"MobileWithoutTrunkPrefix", "9121234567", "", "+989121234567", "+989121234567"},
    {"MobileInternational", "+98 912 123 4567", "", "+989121234567", "+989121234567"},
    {"MobileWithExitCode", "00989121234567", "", "+989121234567", "+989121234567"},
    {"MobileWithCountryCodeOnly", "989121234567", "", "+989121234567", "+989121234567"},
    {"London", "+44 20 7946 0000", "", "+442079460000", "+442079460000"},
    {"LondonWithExitCode", "0044 20 7946 0000", "", "+442079460000", "+442079460000"},
    {"Police", "110", "", "service:110", "service:110"},
    {"Fire", "125", "", "service:125", "service:125"},
    {"ServiceOfFourDigits", "1818", "", "service:1818", "service:1818"},
    {"Private", "", "private", "private", "private"},
    {"Unavailable", "", "unavailable", "unavailable", "unavailable"},
    {"NumberBeatsAbsence", "09121234567", "private", "+989121234567", "+989121234567"},
    {"Nothing", "  ", "", "", ""},
    {"Letters", "0912ABC4567", "", "text:0912ABC4567", "text:0912ABC4567"},
    {"Extension", "021 3344 5566 x12", "", "text:021 3344 5566 x12", "text:021 3344 5566 x12"},
    {"TwentyDigits", "12345678901234567890", "", "text:12345678901234567890",
     "text:12345678901234567890"},
    {"TwoDigits", "12", "", "text:12", "text:12"},
    {"MobileTooShort", "0912123456", "", "0912123456", "0912123456"},
    {"TehranOfSevenDigits", "021-1234567", "", "0211234567", "0211234567"},
    {"InternationalOfNoShape", "+99 123", "", "text:+99 123", "text:+99 123"},
    // More digits than E.164 has, after a known country code.
    {"InternationalOfSixteenDigits", "+4925545520052615", "", "text:+4925545520052615",
     "text:+4925545520052615"},
    {"UssdCode", "*140#", "", "text:*140#", "text:*140#"},
};

class PartyKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(PartyKeys, AreOneFormPerLine) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(PartyIdentity().KeyOf(c.number, c.absence), c.withoutAreaCode);
  EXPECT_EQ(PartyIdentity({"IR", "21"}).KeyOf(c.number, c.absence), c.inTehran);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PartyKeys, testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// No form ever equals another's: a key tells what it is.
TEST(PartyKeys, FormsSayWhatTheyHold) {
  for (const KeyCase& c : kKeys) {
    const std::string key = c.inTehran;
    EXPECT_EQ(E164OfKey(key), key.starts_with('+') ? key : "") << c.name;
    const bool callable = key.starts_with('+') || key.starts_with("service:") ||
                          (!key.empty() && key[0] >= '0' && key[0] <= '9');
    EXPECT_EQ(IsCallable(key), callable) << c.name;
  }
  EXPECT_FALSE(IsCallable("private"));
  EXPECT_FALSE(IsCallable("text:110"));
  EXPECT_TRUE(IsCallable("33445566"));
}

TEST(NumberingPlans, AreCheckedWithTheReason) {
  EXPECT_EQ(PartyIdentity({"ir", ""}).Plan(), (NumberingPlan{"IR", ""}));
  EXPECT_EQ(CheckedCountry("de"), "DE");
  for (const char* country : {"Iran", "XX", "", "I"})
    EXPECT_THROW(PartyIdentity({country, ""}), PlanError) << country;
  for (const char* area : {"021", "0", "2l", "123456", " 21", "۲۱"})
    EXPECT_THROW(PartyIdentity({"IR", area}), PlanError) << area;
  try {
    CheckedAreaCode("021");
    ADD_FAILURE();
  } catch (const PlanError& e) {
    EXPECT_STREQ(e.what(), "'021': give the area code without its leading 0, such as \"21\"");
  }
}

// The plan is the site's country's, not Iran's alone.
TEST(NumberingPlans, ReadNumbersInTheSitesCountry) {
  const PartyIdentity berlin({"DE", "30"});
  EXPECT_EQ(berlin.KeyOf("030 1234567"), "+49301234567");
  EXPECT_EQ(berlin.KeyOf("110"), "service:110");
  EXPECT_EQ(berlin.KeyOf("0912 123 4567"), "+499121234567");  // Nuremberg's, in Germany
}

}  // namespace
}  // namespace kestrune::numbers
