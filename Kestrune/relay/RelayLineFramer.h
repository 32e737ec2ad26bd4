// SPDX-License-Identifier: Apache-2.0
#pragma once
// Cuts the bytes of one relay connection into lines. A sender writes one line
// per connection: the record, the 7 digits of its tag, CR LF. The record is a
// byte string and may itself hold CR LF (a caller ID whose number is 13 bytes
// long and its standard form 10), so a CR LF ends a line only where the 7
// bytes before it are decimal digits; elsewhere it is part of the record.
// Bytes that reach the end of the connection without such a line end are a
// line too, so a sender that leaves out CR LF is still heard.
//
// A line of more than kMaxLineBytes is longer than any record and tag can make:
// it is junk, and its bytes are dropped up to its line end.
//
// Not synchronised: one framer per connection, used by its thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "Kestrune/events/EventRecord.h"

namespace kestrune {

class RelayLineFramer {
 public:
  // A record is at most kMaxRecordBytes; on the wire each of its bytes takes up
  // to 3 bytes of UTF-8, then come the tag and CR LF.
  static constexpr std::size_t kMaxRecordBytes = 256;
  static constexpr std::size_t kMaxLineBytes = 3 * kMaxRecordBytes + 9;

  // A line without its CR LF.
  using LineSink = std::function<void(std::span<const std::uint8_t>)>;

  // Hands every line that bytes complete to sink, in order.
  void Feed(std::span<const std::uint8_t> bytes, const LineSink& sink);
  // The connection has ended: what is left, unless empty or junk, is a line.
  void Finish(const LineSink& sink);

 private:
  // Whether pending_ ends with 7 digits and CR LF.
  bool AtLineEnd() const;

  Bytes pending_;
  // Inside a line that grew too long: its bytes are dropped up to its end.
  bool discarding_ = false;
};

}  // namespace kestrune
