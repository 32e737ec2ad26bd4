// SPDX-License-Identifier: Apache-2.0
#pragma once
// Scenarios for virtual boxes: a small text format of timed steps that a
// virtual box plays, so hosts can be run and tested without hardware.
//
// One step per line; '#' starts a comment; blank lines are ignored; a line
// with a control character (other than tab and CR) is an error. BOX is a
// name of the scenario's choosing, LINE a line number 1..255. Steps run in
// order; only `wait` takes time.
//
//   wait DURATION                 pause: 500ms, 2s, 1.5s
//   plug BOX [IDENTITY]           attach a virtual box (IDENTITY defaults to "sim:BOX")
//   unplug BOX                    pull it out
//   silent BOX                    from now on the box answers no command (a host's
//                                 time-out path)
//   ring BOX LINE [COUNT]         ring (COUNT, the ring's third value, defaults to 1)
//   hook-off BOX LINE             hook-on BOX LINE        answer BOX LINE
//   missed BOX LINE               disconnect BOX LINE     disconnect-alt BOX LINE
//   dial BOX LINE DIGITS          digits dialled on the line (0-9, at most 49)
//   callerid BOX LINE dtmf NUMBER                      caller ID as DTMF tones (at most 49)
//   callerid BOX LINE sdmf NUMBER [date=MMDDHHMM]      FSK, single data message
//   callerid BOX LINE mdmf [number=NUMBER|private|unavailable]
//                          [name=NAME|private|unavailable] [date=MMDDHHMM]
//                                                     FSK, multiple data message
//   raw BOX BYTE...               a device message as it stands (decimal or 0x..)
//   repeat                        the last step: play the scenario again from its
//                                 first step, for as long as it plays; a box still
//                                 plugged in stays attached (its plug step is passed
//                                 over). A repeating scenario waits somewhere.
//
// NAME may be quoted to hold blanks: name="Sara Ahmadi". FSK data carries its
// checksum. A box is found within 0.2 s of being plugged in, and sends 7 bytes
// of its messages every 40 ms, so a caller ID takes some 300 ms to arrive:
// leave it that long before pulling the box out, or what it has not yet sent
// is lost, as with a real box. A step that would make a device message longer than 100 bytes is
// an error.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Kestrune/events/EventRecord.h"

namespace kestrune {

struct ScenarioStep {
  enum class Kind { Wait, Plug, Unplug, Silent, Message, Repeat };
  Kind kind = Kind::Wait;
  int sourceLine = 0;
  std::int64_t waitMs = 0;  // Wait
  std::string box;          // Plug, Unplug, Silent, Message
  std::string identity;     // Plug
  Bytes message;            // Message: the device message the box sends
};

struct ScenarioError {
  std::string file;
  int line = 0;
  std::string reason;
  // "file:line: reason", or "file: reason" for line 0 (the file as a whole)
  std::string Describe() const;
};

using ParsedScenario = std::variant<std::vector<ScenarioStep>, ScenarioError>;

// file names the source in errors. defaultDate (MMDDHHMM) stands in for an
// FSK caller ID's missing date.
ParsedScenario ParseScenario(std::string_view text, const std::string& file,
                             const std::string& defaultDate);

}  // namespace kestrune
