// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/FskDecoders.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/ByteStrings.h"

namespace kestrune {
namespace {

using testing::Ascii;
using testing::Concat;

using FskDecoder = std::optional<Bytes> (*)(std::span<const std::uint8_t>);

struct FskCase {
  std::string name;
  FskDecoder decode;
  Bytes data;
  std::optional<std::string> number;  // nothing: not decoded
};

void PrintTo(const FskCase& c, std::ostream* os) { *os << c.name; }

class FskDecoders : public ::testing::TestWithParam<FskCase> {};

TEST_P(FskDecoders, GiveTheNumberOrNothing) {
  const FskCase& c = GetParam();
  std::optional<Bytes> number = c.decode(c.data);
  if (!c.number) {
    EXPECT_EQ(number, std::nullopt);
  } else {
    EXPECT_EQ(number, Ascii(*c.number));
  }
}

const Bytes kMdmf = Concat({0x80, 22, 1, 8, "01021230", 2, 10, "0211234567"});
const Bytes kSdmf = Concat({0x04, 19, "01021230", "09121234567"});

INSTANTIATE_TEST_SUITE_P(
    Cases, FskDecoders,
    ::testing::Values(
        FskCase{"MdmfDateThenNumber", DecodeMdmf, kMdmf, "0211234567"},
        FskCase{"MdmfRejectsOtherTypes", DecodeMdmf, kSdmf, std::nullopt},
        FskCase{"MdmfWithoutNumberParameter", DecodeMdmf, Concat({0x80, 10, 1, 8, "01021230"}),
                std::nullopt},
        FskCase{"MdmfEmptyNumber", DecodeMdmf, Concat({0x80, 2, 2, 0}), ""},
        FskCase{"MdmfTypeByteOnly", DecodeMdmf, Concat({0x80}), std::nullopt},
        // Parameters that fit: the number parameter is taken even where an
        // earlier byte of value 2 would have caught a plain byte scan.
        FskCase{"MdmfTwoLetterNameBeforeNumber", DecodeMdmf,
                Concat({0x80, 16, 7, 2, "AB", 2, 10, "0211234567"}), "0211234567"},
        FskCase{"MdmfValueHoldingTwoBeforeNumber", DecodeMdmf,
                Concat({0x80, 17, 0x11, 3, 5, 2, 9, 2, 10, "0211234567"}), "0211234567"},
        FskCase{"MdmfLengthTwoWithoutNumber", DecodeMdmf, Concat({0x80, 2, 8, 0}), std::nullopt},
        // Parameters that do not fit: the byte scan decides.
        FskCase{"MdmfLengthPastTheDataScans", DecodeMdmf,
                Concat({0x80, 30, 1, 8, "01021230", 2, 10, "0211234567"}), "0211234567"},
        FskCase{"MdmfNumberCutAtTheDataEnd", DecodeMdmf, Concat({0x80, 14, 2, 12, "02112"}),
                "02112"},
        FskCase{"MdmfScanStartsAtTheLengthByte", DecodeMdmf, Concat({0x80, 2, 1, "X"}), "X"},
        FskCase{"MdmfScanMeetsTwoAtTheDataEnd", DecodeMdmf, Concat({0x80, 9, 7, 2}), ""},
        FskCase{"MdmfScanFindsNoTwo", DecodeMdmf, Concat({0x80, 20, 1, 8, "01021230"}),
                std::nullopt},
        FskCase{"SdmfNumberAfterDate", DecodeSdmf, kSdmf, "09121234567"},
        FskCase{"SdmfRejectsOtherTypes", DecodeSdmf, kMdmf, std::nullopt},
        FskCase{"SdmfLengthEight", DecodeSdmf, Concat({0x04, 8, "01021230"}), ""},
        FskCase{"SdmfLengthBelowEight", DecodeSdmf, Concat({0x04, 3, "010"}), ""},
        FskCase{"SdmfPrivate", DecodeSdmf, Concat({0x04, 9, "01021230", "P"}), "P"},
        FskCase{"SdmfNumberCutAtTheDataEnd", DecodeSdmf, Concat({0x04, 40, "01021230", "0912"}),
                "0912"},
        FskCase{"SdmfTypeByteOnly", DecodeSdmf, Concat({0x04}), ""},
        FskCase{"AnyTypeWalksTheSameWay", DecodeAnyTypeFsk, Concat({0x06, 5, 2, 3, "123"}), "123"},
        FskCase{"AnyTypeScansWhenTheWalkFails", DecodeAnyTypeFsk, Concat({0x06, 9, 2, 3, "123"}),
                "123"},
        FskCase{"AnyTypeTakesMdmf", DecodeAnyTypeFsk, kMdmf, "0211234567"},
        // The scan takes the length byte 2 for the number's type: the
        // "number" would be the control byte 8.
        FskCase{"MdmfNumberOfAControlByte", DecodeMdmf, Concat({0x80, 2, 1, 8}), std::nullopt},
        FskCase{"AnyTypeNumberOfAControlByte", DecodeAnyTypeFsk, Concat({0x80, 2, 1, 8}), std::nullopt},
        FskCase{"SdmfNumberWithEscape", DecodeSdmf, Concat({0x04, 11, "01021230", "1\x1b[2"}),
                std::nullopt},
        FskCase{"MdmfNumberWithDelete", DecodeMdmf, Concat({0x80, 4, 2, 2, "1\x7f"}), std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(FskDecoders, EmptyDataHasNoMessageTypeByte) {
  for (FskDecoder decode : {DecodeMdmf, DecodeSdmf, DecodeAnyTypeFsk}) {
    EXPECT_THROW(decode({}), std::invalid_argument);
  }
}

TEST(MdmfParameterWalk, FitsOnlyWhenTheParametersFillTheMessage) {
  auto parameters = WalkMdmfParameters(kMdmf);
  ASSERT_TRUE(parameters);
  ASSERT_EQ(parameters->size(), 2u);
  EXPECT_EQ((*parameters)[0].type, kParamDateTime);
  EXPECT_EQ(Bytes((*parameters)[0].value.begin(), (*parameters)[0].value.end()), Ascii("01021230"));
  EXPECT_EQ((*parameters)[1].type, kParamNumber);

  EXPECT_FALSE(WalkMdmfParameters(Concat({0x80, 21, 1, 8, "01021230", 2, 10, "0211234567"})))
      << "the last parameter runs past the message length";
  EXPECT_FALSE(WalkMdmfParameters(Concat({0x80, 4, 1, 8}))) << "the message runs past the data";
  EXPECT_FALSE(WalkMdmfParameters(Concat({0x80, 3, 1, 0, 7}))) << "a lone type byte at the end";
  EXPECT_FALSE(WalkMdmfParameters(Concat({0x80})));

  auto withChecksum = WalkMdmfParameters(testing::WithChecksum(kMdmf));
  ASSERT_TRUE(withChecksum) << "bytes after the message are not parameters";
  EXPECT_EQ(withChecksum->size(), 2u);
}

}  // namespace
}  // namespace kestrune
