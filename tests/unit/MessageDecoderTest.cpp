// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/MessageDecoder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ByteStrings.h"

namespace kestrune {
namespace {

using testing::Ascii;
using testing::Concat;
using testing::DeviceMessage;

// A decoder over its own store, recording the replies and texts it passes on.
class DecoderFixture {
 public:
  EventStore events;
  std::vector<std::pair<int, Bytes>> replies;
  std::vector<std::string> shown;
  MessageDecoder decoder{
      events, [this](int device, const Bytes& message) { replies.emplace_back(device, message); },
      [this](std::string_view text) { shown.emplace_back(text); }};

  std::vector<Bytes> Queued() {
    std::vector<Bytes> records;
    while (auto record = events.TakeHeadForCallerId()) records.push_back(*record);
    return records;
  }
};

struct DecodeCase {
  std::string name;
  int device;
  Bytes message;
  std::optional<Bytes> record;  // nothing: no record queued
  std::vector<std::string> shown = {};
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeDeviceMessage : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeDeviceMessage, LogsQueuesAndShows) {
  const DecodeCase& c = GetParam();
  DecoderFixture fixture;
  fixture.decoder.DecodeDeviceMessage(c.device, c.message);

  EXPECT_EQ(fixture.events.LoggedMessages(), 1u);
  if (c.message.size() >= 2) {
    EXPECT_EQ(fixture.events.TakeRawMessage(), c.message);
  }
  std::vector<Bytes> expected;
  if (c.record) expected.push_back(*c.record);
  EXPECT_EQ(fixture.Queued(), expected);
  EXPECT_EQ(fixture.shown, c.shown);
  EXPECT_TRUE(fixture.replies.empty());
}

std::string DigitText(std::size_t count) {
  std::string digits;
  for (std::size_t i = 0; i < count; ++i) digits.push_back("1234567890"[i % 10]);
  return digits;
}
Bytes DigitCodeBytes(std::size_t count) {
  Bytes codes;
  for (std::size_t i = 0; i < count; ++i) codes.push_back(static_cast<std::uint8_t>(i % 10 + 1));
  return codes;
}

const Bytes kMdmfMessage = Concat({0x80, 22, 1, 8, "01021230", 2, 10, "0211234567"});
const Bytes kSdmfMessage = Concat({0x04, 19, "01021230", "09121234567"});
const Bytes kMdmfNoNumber = Concat({0x80, 10, 1, 8, "01021230"});
const Bytes kMdmfNameFirst = Concat({0x80, 16, 7, 2, "AB", 2, 10, "0211234567"});

INSTANTIATE_TEST_SUITE_P(
    LineEvents, DecodeDeviceMessage,
    ::testing::Values(DecodeCase{"Ring", 1, {104, 4, 2, 1}, Bytes{evRing, 1, 2, 1}},
                      DecodeCase{"AnswerWithoutPayload", 3, {101, 2}, Bytes{evAnswer, 3}},
                      DecodeCase{"MissedCall", 2, {100, 3, 1}, Bytes{evMissedCall, 2, 1}},
                      DecodeCase{"HookOn", 1, {102, 3, 2}, Bytes{evHookOn, 1, 2}},
                      DecodeCase{"HookOff", 1, {103, 3, 2}, Bytes{evHookOff, 1, 2}},
                      DecodeCase{"LineDisconnect", 1, {105, 3, 4}, Bytes{evLineDisconnect, 1, 4}},
                      DecodeCase{
                          "LineDisconnectAlt", 1, {106, 3, 4}, Bytes{evLineDisconnectAlt, 1, 4}},
                      DecodeCase{"LineEventOfDeclaredLengthOne", 1, {104}, Bytes{evRing, 1}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    CallerIds, DecodeDeviceMessage,
    ::testing::Values(
        DecodeCase{"FskMdmf", 4, DeviceMessage(108, {1, kMdmfMessage}),
                   Concat({evCallerId, 4, 1, 10, 8, "0211234567", "11234567"})},
        DecodeCase{"FskSdmf", 4, DeviceMessage(108, {3, kSdmfMessage}),
                   Concat({evCallerId, 4, 3, 11, 11, "09121234567", "09121234567"})},
        DecodeCase{"FskSdmfLengthEight", 4, DeviceMessage(108, {3, 0x04, 8, "01021230"}),
                   Bytes{evCallerId, 4, 3, 0, 0}},
        DecodeCase{"FskSdmfPrivate", 4, DeviceMessage(108, {3, 0x04, 9, "01021230", "P"}),
                   Concat({evCallerId, 4, 3, 1, 0, "P"})},
        DecodeCase{"FskAnyType", 4, DeviceMessage(108, {2, 0x06, 5, 2, 3, "123"}),
                   Concat({evCallerId, 4, 2, 3, 3, "123", "123"})},
        // A number would be the control byte 8: the data is kept undecoded.
        DecodeCase{"FskNumberOfAControlByte", 4, DeviceMessage(108, {1, 0x80, 2, 1, 8}),
                   Concat({evEncodedCaller, 4, 0x80, 2, 1, 8})},
        DecodeCase{"FskUndecodable", 4, DeviceMessage(108, {1, kMdmfNoNumber}),
                   Concat({evEncodedCaller, 4, kMdmfNoNumber})},
        DecodeCase{"FskMdmfNameBeforeNumber", 4, DeviceMessage(108, {1, kMdmfNameFirst}),
                   Concat({evCallerId, 4, 1, 10, 8, "0211234567", "11234567"})},
        DecodeCase{"FskMdmfMessageLengthTwo", 4, DeviceMessage(108, {1, 0x80, 2, 8, 0}),
                   Bytes{evEncodedCaller, 4, 0x80, 2, 8, 0}},
        DecodeCase{"FskLineByteOnly",
                   5,
                   {108, 3, 1},
                   Bytes{evEncodedCaller, 5},
                   {"Error Code: 6", "Error Code: 8", "Error Code: 7"}},
        DecodeCase{"FskWithoutLineByte", 5, {108, 2}, std::nullopt, {"Error Code: 5"}},
        DecodeCase{"Dtmf", 1, DeviceMessage(107, {1, 13, 1, 2, 3, 15}),
                   Concat({evCallerId, 1, 1, 3, 3, "123", "123"})},
        DecodeCase{"DtmfStopsAtZero", 1, DeviceMessage(107, {2, 1, 2, 0, 3, 4}),
                   Concat({evCallerId, 1, 2, 2, 0, "34"})},
        DecodeCase{"DtmfUndecodable", 1, DeviceMessage(107, {1, 1, 2, 3, 11}),
                   Bytes{evEncodedCaller, 1, 1, 2, 3, 11}},
        DecodeCase{"DtmfOnlyFifteen", 1, DeviceMessage(107, {2, 15}),
                   Bytes{evCallerId, 1, 2, 0, 0}},
        DecodeCase{"DtmfFortyNineDigits", 1, DeviceMessage(107, {1, DigitCodeBytes(49)}),
                   Concat({evCallerId, 1, 1, 49, 8, DigitText(49).c_str(),
                           DigitText(49).substr(41).c_str()})},
        DecodeCase{"DtmfFiftyDigits", 1, DeviceMessage(107, {1, DigitCodeBytes(50)}),
                   Bytes{evCallerId, 1, 1, 0, 0}},
        DecodeCase{"DtmfWithoutLineByte", 1, {107, 2}, std::nullopt, {"Error Code: 5"}},
        DecodeCase{"DtmfDeclaredLengthOne", 1, {107}, std::nullopt, {"Error Code: 5"}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    DialledNumbers, DecodeDeviceMessage,
    ::testing::Values(DecodeCase{"Dialled", 1, DeviceMessage(109, {2, 10, 9, 1, 2}),
                                 Concat({evDialNumber, 1, 2, 4, "0912"})},
                      DecodeCase{"EveryCodeADigit",
                                 1,
                                 {109, 10, 1, 5, 5, 5, 1, 2, 3, 4},
                                 Concat({evDialNumber, 1, 1, 7, "5551234"})},
                      DecodeCase{"FortyNineDigits", 1, DeviceMessage(109, {1, DigitCodeBytes(49)}),
                                 Concat({evDialNumber, 1, 1, 49, DigitText(49).c_str()})},
                      DecodeCase{"FiftyDigits", 1, DeviceMessage(109, {1, DigitCodeBytes(50)}),
                                 Bytes{evDialNumber, 1, 1, 0}},
                      DecodeCase{"Undecodable", 2, DeviceMessage(109, {1, 1, 12}),
                                 Bytes{evEncodedCaller, 2, 1, 12}},
                      DecodeCase{"OnlyTheLineByte", 2, {109, 3, 1}, Bytes{evEncodedCaller, 2}},
                      DecodeCase{"WithoutLineByte", 2, {109, 2}, std::nullopt, {"Error Code: 5"}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(OtherCodes, DecodeDeviceMessage,
                         ::testing::Values(DecodeCase{"Code110", 1, {110, 3, 1}, std::nullopt},
                                           DecodeCase{"Code99", 1, {99, 3, 1}, std::nullopt},
                                           DecodeCase{"Code200", 1, {200, 2}, std::nullopt},
                                           DecodeCase{"Code189", 1, {189, 2}, std::nullopt},
                                           DecodeCase{"Code179", 1, {179, 2}, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST(DecodeDeviceMessage, RepliesGoToTheReplySinkAndTheLog) {
  DecoderFixture fixture;
  const Bytes first = {180, 4, 1, 2};
  const Bytes last = {188, 2};
  fixture.decoder.DecodeDeviceMessage(2, first);
  fixture.decoder.DecodeDeviceMessage(1, last);
  EXPECT_EQ(fixture.replies, (std::vector<std::pair<int, Bytes>>{{2, first}, {1, last}}));
  EXPECT_EQ(fixture.events.TakeRawMessage(), first);
  EXPECT_EQ(fixture.events.TakeRawMessage(), last);
  EXPECT_EQ(fixture.events.QueuedEvents(), 0u);
}

TEST(DecodeDeviceMessage, AFailingReplySinkShowsErrorFiveAndKeepsTheLogEntry) {
  EventStore events;
  std::vector<std::string> shown;
  MessageDecoder decoder(
      events, [](int, const Bytes&) { throw std::runtime_error("capture failed"); },
      [&](std::string_view text) { shown.emplace_back(text); });
  decoder.DecodeDeviceMessage(1, {184, 2});
  EXPECT_EQ(shown, std::vector<std::string>{"Error Code: 5"});
  EXPECT_EQ(events.LoggedMessages(), 1u);
}

TEST(DecodeDeviceMessage, AnEmptyMessageIsLoggedOnly) {
  DecoderFixture fixture;
  fixture.decoder.DecodeDeviceMessage(1, {});
  EXPECT_EQ(fixture.events.LoggedMessages(), 1u);
  EXPECT_EQ(fixture.events.QueuedEvents(), 0u);
  EXPECT_TRUE(fixture.shown.empty());
}

TEST(DecodeDeviceMessage, FskRecordsCarryTheirDetailsOthersNone) {
  DecoderFixture fixture;
  const Bytes named =
      testing::WithChecksum(Concat({0x80, 25, 1, 8, "01021230", 4, 1, "P", 7, 10, "JOHN SMITH"}));
  fixture.decoder.DecodeDeviceMessage(1, DeviceMessage(108, {1, named}));
  fixture.decoder.DecodeDeviceMessage(1, DeviceMessage(108, {1, kMdmfMessage}));
  fixture.decoder.DecodeDeviceMessage(1, DeviceMessage(107, {1, 1, 2, 3}));
  fixture.decoder.DecodeDeviceMessage(1, {104, 3, 1});

  auto withheld = fixture.events.TakeHeadForCallerIdWithDetails();
  ASSERT_TRUE(withheld);
  EXPECT_EQ(withheld->record, Concat({evEncodedCaller, 1, named})) << "no number parameter";
  ASSERT_TRUE(withheld->details);
  EXPECT_EQ(withheld->details->name, Ascii("JOHN SMITH"));
  EXPECT_EQ(withheld->details->numberAbsence, AbsenceReason::kPrivate);
  EXPECT_EQ(withheld->details->dateTime, (CallDateTime{1, 2, 12, 30}));
  EXPECT_EQ(withheld->details->checksum, ChecksumState::kValid);

  auto plain = fixture.events.TakeHeadForCallerIdWithDetails();
  ASSERT_TRUE(plain && plain->details);
  EXPECT_EQ(plain->record[0], evCallerId);
  EXPECT_TRUE(plain->details->name.empty());
  EXPECT_EQ(plain->details->checksum, ChecksumState::kUnknown);

  for (int i = 0; i < 2; ++i) {
    auto other = fixture.events.TakeHeadForCallerIdWithDetails();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->details, std::nullopt) << int{other->record[0]};
  }
}

TEST(DecodeDeviceMessage, MessagesBeyondAnyDeclaredLengthStayInsideTheirBytes) {
  // Message lengths and contents a box cannot send; each is handled within
  // its own bytes and leaves the store consistent.
  DecoderFixture fixture;
  Bytes longFsk = {108, 255, 1, 0x04, 255, '0', '1', '0', '2', '1', '2', '3', '0'};
  longFsk.resize(400, '7');
  fixture.decoder.DecodeDeviceMessage(1, longFsk);
  fixture.decoder.DecodeDeviceMessage(1, Concat({108, 5, 1, 0x80, 255, 2, 255}));
  Bytes longDtmf(300, 5);
  longDtmf[0] = 107;
  fixture.decoder.DecodeDeviceMessage(1, longDtmf);

  std::vector<Bytes> records = fixture.Queued();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].size(), 5u + 247 + 8) << "the SDMF number is L - 8 bytes";
  EXPECT_EQ(records[0][3], 247);
  EXPECT_EQ(records[1], (Bytes{evCallerId, 1, 1, 0, 0}));
  EXPECT_EQ(records[2], (Bytes{evCallerId, 1, 5, 0, 0})) << "more than 49 digits";
}

}  // namespace
}  // namespace kestrune
