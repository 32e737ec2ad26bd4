// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Kestrune/device/Reassembly.h"

namespace kestrune {
namespace {

// A report carrying the first seven bytes of a 20-byte message.
FeatureReport StartOfMessage(std::uint8_t sequence) {
  return {0, sequence, 104, 20, 1, 2, 3, 4, 5};
}

struct SequenceCase {
  const char* name;
  std::int32_t lastSequence;
  std::uint8_t sequence;
  bool acknowledged;
  std::int32_t lastSequenceAfter;
  std::int32_t receivedCountAfter;
};
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class SequenceRules : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceRules, DecideWhatAReportIs) {
  const SequenceCase& c = GetParam();
  ReassemblyState state;
  state.lastSequence = c.lastSequence;
  ReportOutcome outcome = TakeReport(state, StartOfMessage(c.sequence));
  EXPECT_EQ(outcome.acknowledge, c.acknowledged);
  EXPECT_EQ(state.lastSequence, c.lastSequenceAfter);
  EXPECT_EQ(state.receivedCount, c.receivedCountAfter);
  EXPECT_FALSE(outcome.message);
}

INSTANTIATE_TEST_SUITE_P(
    Reassembly, SequenceRules,
    ::testing::Values(SequenceCase{"FreshSlotTakesOne", 0, 1, true, 1, 7},
                      SequenceCase{"FreshSlotCatchesUpOnFive", 0, 5, false, 4, 0},
                      SequenceCase{"FreshSlotTreats255AsRepeated", 0, 255, true, 0, 0},
                      SequenceCase{"After254Takes255AndWraps", 254, 255, true, 0, 7},
                      SequenceCase{"OutOfSequence255SetsZero", 10, 255, false, 0, 0},
                      SequenceCase{"ZeroAgainstZeroResynchronises", 0, 0, false, -1, 0},
                      SequenceCase{"ZeroAfterResynchronisingIsTaken", -1, 0, true, 0, 7},
                      SequenceCase{"RepeatedIsOnlyAcknowledged", 7, 7, true, 7, 0},
                      SequenceCase{"BackwardsSetsOneBelow", 7, 3, false, 2, 0},
                      SequenceCase{"AheadSetsOneBelow", 7, 9, false, 8, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reassembly, OutOfSequenceReportIsTakenWhenOfferedAgain) {
  ReassemblyState state;
  state.lastSequence = 4;
  EXPECT_FALSE(TakeReport(state, StartOfMessage(9)).acknowledge);
  EXPECT_TRUE(TakeReport(state, StartOfMessage(9)).acknowledge);
  EXPECT_EQ(state.lastSequence, 9);
  EXPECT_EQ(state.receivedCount, 7);
}

TEST(Reassembly, EmptyReportDropsThePartialMessageOnly) {
  ReassemblyState state;
  TakeReport(state, StartOfMessage(1));
  ASSERT_EQ(state.receivedCount, 7);

  EXPECT_FALSE(TakeReport(state, FeatureReport{}).acknowledge);
  EXPECT_EQ(state.receivedCount, 0);
  EXPECT_EQ(state.lastSequence, 1);

  // The next report starts a new message.
  ReportOutcome outcome = TakeReport(state, {0, 2, 104, 3, 9, 0, 0, 0, 0});
  EXPECT_EQ(outcome.message, (Bytes{104, 3, 9}));
}

class MessageLengths : public ::testing::TestWithParam<int> {};

TEST_P(MessageLengths, CompleteAfterAsManyReportsAsTheirSevenByteChunks) {
  const int length = GetParam();
  Bytes message(length);
  for (int i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(0xA0 + i);
  message[0] = 104;
  if (length > 1) message[1] = static_cast<std::uint8_t>(length);

  ReassemblyState state;
  std::vector<Bytes> completed;
  int reports = 0;
  for (int offset = 0; offset < length; offset += 7) {
    FeatureReport report{0, static_cast<std::uint8_t>(++reports)};
    for (int i = 0; i < 7; ++i) report[2 + i] = offset + i < length ? message[offset + i] : 0xFF;
    if (length == 1) report[3] = 1;  // the declared length sits in the filler
    ReportOutcome outcome = TakeReport(state, report);
    EXPECT_TRUE(outcome.acknowledge);
    if (outcome.message) completed.push_back(*outcome.message);
  }
  EXPECT_EQ(reports, (length + 6) / 7);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0], message);
  EXPECT_EQ(state.receivedCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Reassembly, MessageLengths,
                         ::testing::Values(1, 2, 7, 8, 14, 15, 99, 100));

class InvalidLengths : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(InvalidLengths, AreAcknowledgedAndDroppedWithoutMovingTheSequence) {
  ReassemblyState state;
  state.lastSequence = 3;
  ReportOutcome outcome = TakeReport(state, {0, 4, 104, GetParam(), 1, 2, 3, 4, 5});
  EXPECT_TRUE(outcome.acknowledge);
  EXPECT_FALSE(outcome.message);
  EXPECT_EQ(state.receivedCount, 0);
  EXPECT_EQ(state.lastSequence, 3);

  // The box moves on to 5: out of sequence once, then the start of a new message.
  const FeatureReport next{0, 5, 104, 3, 7, 0, 0, 0, 0};
  EXPECT_FALSE(TakeReport(state, next).acknowledge);
  EXPECT_EQ(TakeReport(state, next).message, (Bytes{104, 3, 7}));
}

INSTANTIATE_TEST_SUITE_P(Reassembly, InvalidLengths, ::testing::Values(0, 101, 255),
                         [](const auto& info) { return "Length" + std::to_string(info.param); });

TEST(Reassembly, AnyReportsKeepTheCountInsideTheBuffer) {
  std::mt19937 random(20240613);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> pick(0, 9);
  ReassemblyState state;
  for (int i = 0; i < 100000; ++i) {
    FeatureReport report;
    for (auto& b : report) b = static_cast<std::uint8_t>(byte(random));
    // Mostly reports in sequence with small lengths, so long messages form too.
    if (pick(random) < 8) report[1] = static_cast<std::uint8_t>(state.lastSequence + 1);
    if (pick(random) < 5) report[3] = static_cast<std::uint8_t>(pick(random) * 11 + 1);
    if (pick(random) == 0) report.fill(0);
    ReportOutcome outcome = TakeReport(state, report);
    ASSERT_GE(state.receivedCount, 0);
    ASSERT_LE(state.receivedCount, 105);
    ASSERT_EQ(state.receivedCount % 7, 0);
    if (outcome.message) {
      ASSERT_GE(outcome.message->size(), 1u);
      ASSERT_LE(outcome.message->size(), 100u);
    }
  }
}

}  // namespace
}  // namespace kestrune
