// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/CallerDetails.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/ByteStrings.h"

namespace kestrune {
namespace {

using testing::Ascii;
using testing::Concat;
using testing::WithChecksum;

const Bytes kMdmfWithName =
    Concat({0x80, 34, 1, 8, "03151942", 2, 10, "0211234567", 7, 10, "JOHN SMITH"});

TEST(CallerDetails, MdmfNameAndDateTime) {
  CallerDetails details = ReadCallerDetails(kMdmfWithName);
  EXPECT_EQ(details.name, Ascii("JOHN SMITH"));
  EXPECT_EQ(details.dateTime, (CallDateTime{3, 15, 19, 42}));
  EXPECT_EQ(details.numberAbsence, AbsenceReason::kNone);
  EXPECT_EQ(details.nameAbsence, AbsenceReason::kNone);
  EXPECT_EQ(details.checksum, ChecksumState::kUnknown) << "the data ends with the message";
}

struct AbsenceCase {
  std::uint8_t numberReason;
  std::uint8_t nameReason;
  AbsenceReason number;
  AbsenceReason name;
};

void PrintTo(const AbsenceCase& c, std::ostream* os) {
  *os << "number '" << c.numberReason << "', name '" << c.nameReason << "'";
}

class MdmfAbsence : public ::testing::TestWithParam<AbsenceCase> {};

TEST_P(MdmfAbsence, ReasonsForNumberAndName) {
  const AbsenceCase& c = GetParam();
  CallerDetails details = ReadCallerDetails(
      Concat({0x80, 16, 1, 8, "01021230", 4, 1, c.numberReason, 8, 1, c.nameReason}));
  EXPECT_EQ(details.numberAbsence, c.number);
  EXPECT_EQ(details.nameAbsence, c.name);
  EXPECT_TRUE(details.name.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, MdmfAbsence,
    ::testing::Values(AbsenceCase{'P', 'O', AbsenceReason::kPrivate, AbsenceReason::kUnavailable},
                      AbsenceCase{'O', 'P', AbsenceReason::kUnavailable, AbsenceReason::kPrivate},
                      AbsenceCase{'X', 'p', AbsenceReason::kNone, AbsenceReason::kNone}),
    [](const auto& info) {
      return std::string("Number") + char(info.param.numberReason) + "Name" +
             char(info.param.nameReason);
    });

TEST(CallerDetails, SdmfHeaderAndAbsentNumber) {
  CallerDetails withNumber = ReadCallerDetails(Concat({0x04, 19, "01021230", "09121234567"}));
  EXPECT_EQ(withNumber.dateTime, (CallDateTime{1, 2, 12, 30}));
  EXPECT_EQ(withNumber.numberAbsence, AbsenceReason::kNone);

  EXPECT_EQ(ReadCallerDetails(Concat({0x04, 9, "01021230", "O"})).numberAbsence,
            AbsenceReason::kUnavailable);
  EXPECT_EQ(ReadCallerDetails(Concat({0x04, 9, "01021230", "P"})).numberAbsence,
            AbsenceReason::kPrivate);
}

TEST(CallerDetails, DateTimeNeedsEightDigits) {
  EXPECT_EQ(ReadCallerDetails(Concat({0x80, 10, 1, 8, "0102123X"})).dateTime, std::nullopt);
  EXPECT_EQ(ReadCallerDetails(Concat({0x80, 9, 1, 7, "0102123"})).dateTime, std::nullopt);
  EXPECT_EQ(ReadCallerDetails(Concat({0x04, 8, "0102"})).dateTime, std::nullopt);
}

TEST(CallerDetails, ParametersThatDoNotFitGiveNoDetails) {
  // The name's length runs past the message: nothing of the walk is trusted.
  CallerDetails details = ReadCallerDetails(Concat({0x80, 14, 1, 8, "01021230", 7, 9, "AB"}));
  EXPECT_TRUE(details.name.empty());
  EXPECT_EQ(details.dateTime, std::nullopt);
}

TEST(CallerDetails, ChecksumAfterTheMessage) {
  // A published SDMF example with its checksum 0x51.
  const Bytes example = Concat({0x04, 0x12, "09301224", "6095551212", 0x51});
  EXPECT_EQ(ReadCallerDetails(example).checksum, ChecksumState::kValid);
  EXPECT_EQ(ReadCallerDetails(example).dateTime, (CallDateTime{9, 30, 12, 24}));

  EXPECT_EQ(ReadCallerDetails(WithChecksum(kMdmfWithName)).checksum, ChecksumState::kValid);

  Bytes damaged = WithChecksum(kMdmfWithName);
  damaged[20] ^= 0x01;
  EXPECT_EQ(ReadCallerDetails(damaged).checksum, ChecksumState::kInvalid);

  Bytes wrongChecksum = WithChecksum(kMdmfWithName);
  ++wrongChecksum.back();
  EXPECT_EQ(ReadCallerDetails(wrongChecksum).checksum, ChecksumState::kInvalid);
}

TEST(CallerDetails, ShortDataSaysNothing) {
  EXPECT_EQ(ReadCallerDetails({}), CallerDetails{});
  EXPECT_EQ(ReadCallerDetails(Concat({0x80})), CallerDetails{});
}

}  // namespace
}  // namespace kestrune
