// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/device/Reassembly.h"

#include <algorithm>

namespace kestrune {
namespace {

constexpr std::size_t kDataBytesPerReport = kFeatureReportSize - 2;

bool IsEmpty(const FeatureReport& report) {
  return std::all_of(report.begin(), report.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

ReportOutcome TakeReport(ReassemblyState& state, const FeatureReport& report) {
  const std::int32_t sequence = report[1];
  const std::int32_t last = state.lastSequence;

  // 255 against a fresh (or just wrapped) slot is the report accepted last,
  // offered again because its acknowledgement was lost.
  if ((sequence == last && last != 0) || (sequence == 255 && last == 0)) return {true, {}};

  // Also what a failed read looks like: the partial message is dropped.
  if (IsEmpty(report)) {
    state.receivedCount = 0;
    return {};
  }

  if (sequence != last + 1) {
    // Left unacknowledged, the same report is taken as next in sequence on the
    // next pass; a 255 is then met as repeated instead.
    state.lastSequence = sequence == 255 ? 0 : sequence - 1;
    return {};
  }

  std::copy_n(report.begin() + 2, kDataBytesPerReport, state.buffer.begin() + state.receivedCount);
  state.receivedCount += kDataBytesPerReport;

  const std::int32_t length = state.buffer[1];
  if (length == 0 || length > kMaxMessageLength) {
    // The sequence number stays where it was: the next report of this
    // unusable message is out of sequence and only resynchronises.
    state.receivedCount = 0;
    return {true, {}};
  }

  ReportOutcome outcome{true, {}};
  if (state.receivedCount >= length) {
    outcome.message.emplace(state.buffer.begin(), state.buffer.begin() + length);
    state.receivedCount = 0;
  }
  state.lastSequence = sequence >= 255 ? 0 : sequence;
  return outcome;
}

}  // namespace kestrune
