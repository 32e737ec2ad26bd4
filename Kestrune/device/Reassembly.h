// SPDX-License-Identifier: Apache-2.0
#pragma once
// The receive side of one slot: decides, by its sequence number, what a
// polled feature report is (repeated, empty, next in sequence, out of
// sequence) and reassembles device messages from the seven data bytes of the
// accepted ones.
//
// A feature report: byte 0 report ID, byte 1 sequence number, bytes 2..8 the
// next seven bytes of the box's message stream. A device message: byte 0 its
// code, byte 1 its total length L (1..100), then L-2 payload bytes; it always
// begins at byte 2 of a report, and the filler after its last byte is dropped.
//
// Threads: a slot's state is used by the poll worker only (and reset before
// the worker starts).

#include <array>
#include <cstdint>
#include <optional>

#include "Kestrune/events/EventRecord.h"
#include "Kestrune/platform/HidBackend.h"

namespace kestrune {

using FeatureReport = std::array<std::uint8_t, kFeatureReportSize>;

// The longest message takes 15 reports; their bytes fill the buffer exactly.
constexpr std::int32_t kMaxMessageLength = 100;
constexpr std::size_t kReassemblyBufferSize = 105;

struct ReassemblyState {
  // Sequence number of the last accepted report: 0 at start, 0..254 in the
  // normal course (an accepted 255 leaves 0), -1 after resynchronising on a
  // report numbered 0.
  std::int32_t lastSequence = 0;
  // Bytes of the partial message held; a multiple of 7 and never above 105,
  // because a message is handed on as soon as the count reaches its length.
  std::int32_t receivedCount = 0;
  std::array<std::uint8_t, kReassemblyBufferSize> buffer{};
};

struct ReportOutcome {
  // Whether the report is acknowledged with an all-zero report.
  bool acknowledge = false;
  // A message the report completed, exactly as long as it declares.
  std::optional<Bytes> message;
};

// Applies one polled report to the slot's state. The state is complete before
// the message is handed on, so a hand-off that fails leaves nothing half done:
// the same report offered again then counts as repeated.
ReportOutcome TakeReport(ReassemblyState& state, const FeatureReport& report);

}  // namespace kestrune
