// SPDX-License-Identifier: Apache-2.0
#pragma once
// What an FSK caller-ID message says besides the number. Kept beside an event
// record in the EventStore, never inside its bytes: hosts and relay peers rely
// on the record layout as it stands.

#include <cstdint>
#include <optional>
#include <span>

#include "Kestrune/events/EventRecord.h"

namespace kestrune {

// Why the exchange sent no number or name.
enum class AbsenceReason : std::uint8_t {
  kNone,         // no reason given
  kUnavailable,  // 'O': out of area or unavailable
  kPrivate,      // 'P': withheld by the caller
};

// The message checksum: the two's complement of the modulo-256 sum of the
// message type, length and data bytes, sent in the byte after the data.
enum class ChecksumState : std::uint8_t {
  kUnknown,  // the data ends before the checksum byte
  kValid,
  kInvalid,
};

// Month, day, hour and minute as the exchange sends them (MMDDHHMM); not
// checked against a calendar.
struct CallDateTime {
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  bool operator==(const CallDateTime&) const = default;
};

struct CallerDetails {
  Bytes name;  // as received; empty when the message carries none
  AbsenceReason numberAbsence = AbsenceReason::kNone;
  AbsenceReason nameAbsence = AbsenceReason::kNone;
  std::optional<CallDateTime> dateTime;
  ChecksumState checksum = ChecksumState::kUnknown;
  bool operator==(const CallerDetails&) const = default;
};

// The details of FSK caller-ID data D (message type, length L, data, checksum).
// MDMF parameters are read only when they tile the L data bytes exactly;
// anything unreadable is left at its default. Pure; never fails.
CallerDetails ReadCallerDetails(std::span<const std::uint8_t> data);

}  // namespace kestrune
