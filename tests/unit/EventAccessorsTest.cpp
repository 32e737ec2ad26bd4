// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/EventAccessors.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ByteStrings.h"

namespace kestrune {
namespace {

using testing::Ascii;
using testing::Concat;

struct GetterCase {
  std::string name;
  EventGetter getter;
  Bytes record;
  std::optional<EventFields> fields;  // nothing: the record does not qualify
};

void PrintTo(const GetterCase& c, std::ostream* os) { *os << c.name; }

class ReadForGetterCases : public ::testing::TestWithParam<GetterCase> {};

TEST_P(ReadForGetterCases, QualifyingRecordsOnly) {
  const GetterCase& c = GetParam();
  std::optional<EventFields> fields = ReadForGetter(c.getter, c.record);
  ASSERT_EQ(fields.has_value(), c.fields.has_value());
  if (!fields) return;
  EXPECT_EQ(fields->device, c.fields->device);
  EXPECT_EQ(fields->line, c.fields->line);
  EXPECT_EQ(fields->third, c.fields->third);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadForGetterCases,
    ::testing::Values(
        GetterCase{"Ring", EventGetter::kRing, {6, 2, 1, 3}, EventFields{2, 1, 3}},
        GetterCase{"ShortRingReadsZero", EventGetter::kRing, {6, 2, 1}, EventFields{2, 1, 0}},
        GetterCase{"RelayedRingIgnoresItsTag", EventGetter::kRing,
                   Concat({6, 2, 1, 3, "1234567\r\n"}), EventFields{2, 1, 3}},
        GetterCase{"HookOnThirdIsZero", EventGetter::kHockOn, {3, 1, 2, 9}, EventFields{1, 2, 0}},
        GetterCase{
            "MissedCallThirdIsZero", EventGetter::kMissedCall, {8, 1, 2, 9}, EventFields{1, 2, 0}},
        GetterCase{"Answer", EventGetter::kAnswer, {1, 4, 2}, EventFields{4, 2, 0}},
        GetterCase{"AnswerOfTwoBytes", EventGetter::kAnswer, {1, 4}, EventFields{4, 0, 0}},
        GetterCase{"HookOff", EventGetter::kHockOff, {4, 1, 3}, EventFields{1, 3, 0}},
        GetterCase{"LineDisconnect", EventGetter::kLineDisconnect, {7, 1, 2}, EventFields{1, 2, 0}},
        GetterCase{
            "LineDisconnectAlt", EventGetter::kLineDisconnect, {20, 1, 2}, EventFields{1, 2, 0}},
        GetterCase{"DeviceConnect", EventGetter::kDeviceConnect, {9, 3, 1}, EventFields{3, 1, 0}},
        GetterCase{
            "DeviceDisconnect", EventGetter::kDeviceDisConnect, {10, 3, 1}, EventFields{3, 1, 0}},
        GetterCase{"RingGetterOnAnswer", EventGetter::kRing, {1, 1, 2}, std::nullopt},
        GetterCase{
            "DeviceConnectGetterOnRing", EventGetter::kDeviceConnect, {6, 1, 2, 1}, std::nullopt},
        GetterCase{"HookOffGetterOnHookOn", EventGetter::kHockOff, {3, 1, 2}, std::nullopt},
        GetterCase{"OneByteRecord", EventGetter::kRing, {6}, std::nullopt},
        GetterCase{"NoCurrentEvent", EventGetter::kAnswer, {}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ReadDialNumber, DigitsFromByteFour) {
  auto fields = ReadDialNumber(Concat({5, 1, 2, 3, "555"}));
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->device, 1);
  EXPECT_EQ(fields->line, 2);
  EXPECT_EQ(fields->number, Ascii("555"));

  EXPECT_EQ(ReadDialNumber(Concat({5, 1, 2, 9, "55"}))->number, Ascii("55")) << "cut at the end";
  EXPECT_EQ(ReadDialNumber(Concat({5, 1, 2, 0, "55"}))->number, Bytes{});
  EXPECT_EQ(ReadDialNumber({5, 1})->number, Bytes{});
  EXPECT_FALSE(ReadDialNumber(Concat({2, 1, 2, 3, "555"})));
}

// Head 2, 1, 1, 3, 4 followed by '123' and '0123'.
const Bytes kCallerId = Concat({2, 1, 1, 3, 4, "123", "0123"});

TEST(TakeCallerId, EachFormCutsItsNumberAndTakesTheHead) {
  for (auto [form, number] :
       {std::pair{CallerIdForm::kAsReceived, "123"}, std::pair{CallerIdForm::kStandard, "0123"}}) {
    EventStore events;
    events.AppendEvent(kCallerId);
    events.AppendEvent({evRing, 1, 1, 1});
    auto fields = TakeCallerId(events, form);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->device, 1);
    EXPECT_EQ(fields->line, 1);
    EXPECT_EQ(fields->number, Ascii(number));
    EXPECT_EQ(events.CurrentEvent(), kCallerId);
    EXPECT_EQ(events.NextEventCode(), evRing);
  }
}

TEST(TakeCallerId, ANonCallerIdHeadIsTakenWithoutFields) {
  EventStore events;
  EXPECT_FALSE(TakeCallerId(events, CallerIdForm::kAsReceived)) << "empty queue";
  EXPECT_EQ(events.CurrentEvent(), Bytes{});

  const Bytes ring = {evRing, 2, 1, 1};
  events.AppendEvent(ring);
  EXPECT_FALSE(TakeCallerId(events, CallerIdForm::kAsReceived));
  EXPECT_EQ(events.CurrentEvent(), ring);
  EXPECT_EQ(events.QueuedEvents(), 0u);
  EXPECT_EQ(ReadForGetter(EventGetter::kRing, events.CurrentEvent())->device, 2);
}

struct CallerIdCase {
  std::string name;
  Bytes record;
  std::string asReceived;
  std::string standard;
};

void PrintTo(const CallerIdCase& c, std::ostream* os) { *os << c.name; }

class CallerIdNumbers : public ::testing::TestWithParam<CallerIdCase> {};

TEST_P(CallerIdNumbers, BothForms) {
  const CallerIdCase& c = GetParam();
  for (auto [form, expected] : {std::pair{CallerIdForm::kAsReceived, c.asReceived},
                                std::pair{CallerIdForm::kStandard, c.standard}}) {
    EventStore events;
    events.AppendEvent(c.record);
    auto fields = TakeCallerId(events, form);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->number, Ascii(expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallerIdNumbers,
    ::testing::Values(CallerIdCase{"Decoded", Concat({2, 1, 1, 10, 8, "0211234567", "11234567"}),
                                   "0211234567", "11234567"},
                      CallerIdCase{"Empty", {2, 1, 1, 0, 0}, "", ""},
                      // A relayed record carries the sender's tag and line end after its
                      // fields; the normalised number is where the layout puts it.
                      CallerIdCase{"Relayed", Concat({2, 1, 1, 3, 4, "123", "0123", "4711000\r\n"}),
                                   "123", "0123"},
                      CallerIdCase{"RelayedEmptyNumbers", Concat({2, 1, 1, 0, 0, "4711000\r\n"}),
                                   "", ""},
                      // A record shorter than its lengths say keeps the plain reading.
                      CallerIdCase{"CutShort", Concat({2, 1, 1, 3, 4, "123", "01"}), "123", "2301"},
                      CallerIdCase{"StandardLongerThanRecord", Concat({2, 1, 1, 0, 9}), "",
                                   std::string("\x02\x01\x01\x00\x09", 5)},
                      CallerIdCase{"TwoBytes", {2, 1}, "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(TakeCallerId, NumbersNeverExceedAHostBuffer) {
  Bytes received(200, '5');
  Bytes standard(150, '6');
  Bytes record = Concat({2, 1, 1, 200, 150, received, standard, "4711000\r\n"});
  for (auto [form, digit] :
       {std::pair{CallerIdForm::kAsReceived, '5'}, std::pair{CallerIdForm::kStandard, '6'}}) {
    EventStore events;
    events.AppendEvent(record);
    EXPECT_EQ(TakeCallerId(events, form)->number, Bytes(kHostNumberBytes, digit));
  }
  EXPECT_EQ(ReadDialNumber(Concat({5, 1, 1, 250, Bytes(250, '7')}))->number,
            Bytes(kHostNumberBytes, '7'));
}

TEST(ReadEncodedCaller, ListsEveryByteButTheLastTwo) {
  auto fields = ReadEncodedCaller({30, 1, 128, 5, 0, 66});
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->device, 1);
  EXPECT_EQ(fields->text, u", 30, 1, 128, 5");

  EXPECT_EQ(ReadEncodedCaller({30, 7})->text, u"");
  EXPECT_EQ(ReadEncodedCaller({30, 7})->device, 7);
  EXPECT_EQ(ReadEncodedCaller({30, 7, 0})->text, u", 30");
  EXPECT_FALSE(ReadEncodedCaller({6, 1, 2, 1}));
  EXPECT_FALSE(ReadEncodedCaller({30}));
}

struct DumpCase {
  std::string name;
  Bytes entry;
  std::u16string text;
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class RawMessageDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(RawMessageDump, RendersAndRemovesTheHead) {
  const DumpCase& c = GetParam();
  EventStore events;
  events.AppendRawMessage(c.entry);
  events.AppendRawMessage({104, 3, 1});
  EXPECT_EQ(TakeRawMessageDump(events, Latin1CodePage()), c.text);
  EXPECT_EQ(events.LoggedMessages(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RawMessageDump,
    ::testing::Values(
        DumpCase{"Ring",
                 {104, 4, 1, 7},
                 u"Cmd = 104    Len = 4        , 7, 1     Data = \u0068\u0004\u0001\u0007"},
        DumpCase{"NoPayload", {180, 2}, u"Cmd = 180    Len = 2             Data = \u00b4\u0002"},
        DumpCase{"ZeroBytesStay",
                 {99, 3, 0},
                 std::u16string(u"Cmd = 99    Len = 3        , 0     Data = c\u0003") + u'\0'}),
    [](const auto& info) { return info.param.name; });

TEST(RawMessageDumpTake, EmptyOrShortHead) {
  EventStore events;
  EXPECT_EQ(TakeRawMessageDump(events, Latin1CodePage()), std::nullopt);
  events.AppendRawMessage({107});
  events.AppendRawMessage({104, 3, 1});
  EXPECT_EQ(TakeRawMessageDump(events, Latin1CodePage()), std::nullopt);
  EXPECT_EQ(events.LoggedMessages(), 1u) << "a short head costs only itself";
}

}  // namespace
}  // namespace kestrune
