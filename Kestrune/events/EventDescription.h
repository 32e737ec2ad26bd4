// SPDX-License-Identifier: Apache-2.0
#pragma once
// Everything a record says, in one place, for hosts that take events whole
// (the modern API and the CLI) instead of through the classic getters.

#include <cstdint>
#include <optional>

#include "Kestrune/events/EventStore.h"

namespace kestrune {

struct EventDescription {
  std::uint8_t code = 0;  // as GetNewAnswer reports it: 0 for a code of no known kind
  std::uint8_t device = 0;
  int line = -1;  // -1 for events without a line
  std::uint8_t value = 0;  // the third value of GetRing; 0 for every other event
  Bytes number;            // caller ID as received, or the dialled digits
  Bytes standardNumber;    // the caller ID's normalised form
  CallerDetails details;   // defaults where the record carries none
};

// The fields as the getter of the record's code would give them. The record is
// at least 2 bytes long.
EventDescription DescribeEvent(const StoredEvent& event);

}  // namespace kestrune
