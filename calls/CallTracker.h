// SPDX-License-Identifier: Apache-2.0
#pragma once
// Folds a host's events, in order, into calls per (box, line), and reports each
// change of a call as a call update. Pure: no I/O, no threads; time is passed in.
//
// Shapes: incoming (ring(s), optional caller ID before or between rings,
// answered by hook off or the box's answer event, ended by hook on); missed (the
// box's missed-call event, or no ring for ringTimeoutMs); outgoing (hook off
// without ringing, dialled digits, hook on); call waiting (caller ID while the
// line is in a call: a call of its own, marked waiting); a box pulled out or a
// line disconnected ends its open calls as interrupted. Events that make no
// sense are ignored: no call is made up that neither rang nor lifted the hook.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kestrune/kestrune.h>

#include "calls/Call.h"

namespace kestrune::calls {

struct LineEvent {  // one library event, as the tracker needs it
  int code = 0;     // KST_EV_*
  int slot = 0;
  std::string box;
  bool virtualBox = false;
  int line = -1;
  int value = 0;
  std::string number, numberStandard, name;
  int numberAbsence = 0, nameAbsence = 0;  // KST_ABSENT_*
  std::string callerDate;                  // "MM-DD HH:MM", "" if none
  int checksum = 0;                        // KST_CHECKSUM_*
};

LineEvent LineEventFrom(const kst_event&, std::string box);

struct TrackerSettings {
  int64_t ringTimeoutMs = 8000;  // ringing that stops this long without answer: missed
  // Caller ID seen before any ring is kept this long for the ring it announces.
  int64_t earlyCallerIdMs = 10000;
};

class CallTracker {
 public:
  CallTracker(TrackerSettings, std::function<std::string(int64_t nowMs)> newId);

  std::vector<Call> OnEvent(const LineEvent&, int64_t nowMs);  // the call updates it causes
  std::vector<Call> OnTick(int64_t nowMs);  // ringing that stopped -> missed
  std::vector<Call> EndAll(int64_t nowMs);  // shutdown: every open call -> interrupted
  std::optional<int64_t> NextDeadline() const;
  std::vector<Call> OpenCalls() const;
  // "idle", "ringing", "in-call", "off-hook"
  std::string LineState(const std::string& box, int line) const;

 private:
  struct Line {
    std::optional<Call> call;         // the line's own call, while open
    std::optional<Call> waitingCall;  // a call-waiting call, while open
    int64_t lastRingAt = 0;           // of the ringing call
    int64_t waitingSignalAt = 0;      // last caller ID or ring of the waiting call
    std::optional<LineEvent> earlyCallerId;  // caller ID before any ring
    int64_t earlyCallerIdAt = 0;
  };
  using Key = std::pair<std::string, int>;  // (box, line)

  void OnLineEvent(Line&, const LineEvent&, int64_t nowMs, std::vector<Call>& out);
  Call NewCall(const LineEvent&, Direction, CallResult, int64_t nowMs);
  void Emit(Call&, int64_t nowMs, std::vector<Call>& out);
  void Finish(std::optional<Call>&, CallResult, int64_t endMs, std::vector<Call>& out);
  void EndLine(Line&, CallResult, int64_t nowMs, std::vector<Call>& out);

  TrackerSettings settings_;
  std::function<std::string(int64_t)> newId_;
  std::map<Key, Line> lines_;
};

}  // namespace kestrune::calls
