// SPDX-License-Identifier: Apache-2.0
#pragma once
// One record per call: who called, on which line of which box, when, how many
// rings, and how it ended. A call is open while endedAt is unset.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace kestrune::calls {

enum class Direction { In, Out };
// An answered call that is still going has result Answered and no endedAt.
enum class CallResult { Ringing, Answered, Missed, Outgoing, Interrupted };

struct Call {
  std::string id;      // UUIDv7 text, 36 characters, time-ordered
  std::string box;     // the box's stable identity, not its slot
  int slot = 0;        // the box's device number at the time
  int line = 0;
  Direction direction = Direction::In;
  std::string number;          // as received
  std::string numberStandard;  // normalised form
  std::string name;            // the caller's name, where the caller ID carried one
  std::string absence;         // "", "private", "unavailable": why there is no number
  std::string checksum = "unknown";  // "unknown", "valid", "invalid"
  std::string callerDate;      // "MM-DD HH:MM" as the caller ID carried it, "" if none
  bool waiting = false;        // arrived while the line was already in a call
  bool virtualBox = false;     // from a virtual (demo) box
  int64_t startedAt = 0;       // UTC, ms since the epoch
  std::optional<int64_t> answeredAt, endedAt;
  int rings = 0;
  CallResult result = CallResult::Ringing;
  int64_t talkSeconds = 0;     // answered -> ended (or the update's time), whole seconds
  std::string dialled;         // digits as typed (outgoing)
  // The far party's identity (numbers/PartyIdentity.h): the caller's of an
  // incoming call, the dialled number's of an outgoing one; "" for none.
  std::string partyKey;
  int64_t update = 0;          // 1 for a call's first update, one more for each change

  bool Open() const { return !endedAt.has_value(); }
  // The same state of a call: what was received, dialled and seen. The key is
  // worked out from those in a numbering plan, so it is no part of the state
  // (a call keyed again in another plan is the same call).
  bool operator==(const Call& other) const;

 private:
  auto State() const {
    return std::tie(id, box, slot, line, direction, number, numberStandard, name, absence, checksum,
                    callerDate, waiting, virtualBox, startedAt, answeredAt, endedAt, rings, result,
                    talkSeconds, dialled, update);
  }
};

inline bool Call::operator==(const Call& other) const { return State() == other.State(); }

std::string_view ToText(Direction);
std::string_view ToText(CallResult);
std::optional<Direction> DirectionFromText(std::string_view);
std::optional<CallResult> ResultFromText(std::string_view);

}  // namespace kestrune::calls
