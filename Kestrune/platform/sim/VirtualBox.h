// SPDX-License-Identifier: Apache-2.0
#pragma once
// One caller-ID box simulated in process, as the device link sees it through
// feature reports.
//
// Sending: queued device messages form one outgoing stream, cut into reports
// of seven message bytes each (a message always starts a report; the rest of
// its last report is zero filler), numbered 1..255 and then 1 again. The box
// offers its current report on every read until it is acknowledged with an
// all-zero report, then offers the next; with nothing to send it offers an
// all-zero report. A report offered raw (OfferReport) is read instead until
// the next acknowledgement, and the stream then resumes where it was.
//
// Receiving: any written report that is not all zero is a command; its bytes
// 1..8 are kept, and the box queues its reply message. Replies a box gives
// unless told otherwise (SetReply), by command code:
//   1  firmware: code 180, payload 10 bytes: serial (3 bytes, the box's
//      number), line count 4, version bytes 14 02 09 27 00 01 (hexadecimal)
//   4  read settings: code 181, payload the 48-byte settings block
//   5  write settings block (byte 1 its index 0..7, bytes 2..7 its six bytes):
//      code 184, no payload
//   6  read device number: code 182, payload one byte, the box's number (1)
//   7  write device number (byte 1): code 183, no payload
//   8  factory default (the default block becomes the settings): code 185
//   9  line status: code 186, payload one status byte per line: 1 1 1 1
//  10  write default settings block (as 5): code 184, no payload
// Any other command gets no reply. Index bytes beyond 7 are ignored.
//
// Threads: none of its own; the owner serialises all calls.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Kestrune/platform/HidBackend.h"

namespace kestrune {

class VirtualBox {
 public:
  using Report = std::array<std::uint8_t, kFeatureReportSize>;
  using Command = std::array<std::uint8_t, kFeatureReportSize - 1>;
  using Message = std::vector<std::uint8_t>;

  VirtualBox(int number, std::string identity);

  const std::string& Identity() const { return identity_; }

  // message is sent as given, whatever length it declares; empty adds nothing.
  void QueueMessage(std::span<const std::uint8_t> message);
  void OfferReport(const Report& report);
  // The message the box sends after each command with this code; an empty one
  // keeps it silent.
  void SetReply(std::uint8_t command, Message message);

  Report CurrentReport() const;
  void Write(const Report& report);

  // Every command received, oldest first.
  const std::vector<Command>& Commands() const { return commands_; }

 private:
  void Acknowledge();
  void Answer(const Command& command);
  Message DefaultReply(const Command& command);

  static constexpr std::size_t kSettingsSize = 48;
  static constexpr std::size_t kBlockSize = 6;

  std::string identity_;
  int number_;
  std::deque<Report> outgoing_;
  std::uint8_t nextSequence_ = 1;
  std::optional<Report> offered_;
  std::map<std::uint8_t, Message> replies_;
  std::vector<Command> commands_;

  std::array<std::uint8_t, kSettingsSize> settings_;
  std::array<std::uint8_t, kSettingsSize> defaults_;
  std::uint8_t deviceNumber_ = 1;
};

}  // namespace kestrune
