// SPDX-License-Identifier: Apache-2.0
#include "calls/CallTracker.h"

#include <algorithm>
#include <cstdio>

namespace kestrune::calls {
namespace {

std::string AbsenceText(int absence) {
  switch (absence) {
    case KST_ABSENT_PRIVATE: return "private";
    case KST_ABSENT_UNAVAILABLE: return "unavailable";
    default: return "";
  }
}

std::string ChecksumText(int checksum) {
  switch (checksum) {
    case KST_CHECKSUM_VALID: return "valid";
    case KST_CHECKSUM_INVALID: return "invalid";
    default: return "unknown";
  }
}

void TakeCallerId(Call& call, const LineEvent& e) {
  call.number = e.number;
  call.numberStandard = e.numberStandard;
  call.name = e.name;
  call.absence = AbsenceText(e.numberAbsence != KST_ABSENT_NONE ? e.numberAbsence : e.nameAbsence);
  call.checksum = ChecksumText(e.checksum);
  call.callerDate = e.callerDate;
}

bool Ringing(const std::optional<Call>& call) {
  return call && call->result == CallResult::Ringing;
}

}  // namespace

LineEvent LineEventFrom(const kst_event& ev, std::string box) {
  LineEvent e;
  e.code = ev.code;
  e.slot = ev.device;
  e.box = std::move(box);
  e.virtualBox = ev.origin == KST_ORIGIN_VIRTUAL_BOX;
  e.line = ev.line;
  e.value = ev.value;
  // The library ends these with a NUL; the bound guards a struct filled elsewhere.
  auto text = [](const char (&field)[KST_NUMBER_SIZE]) {
    return std::string(field, std::find(field, field + KST_NUMBER_SIZE, '\0'));
  };
  e.number = text(ev.number);
  e.numberStandard = text(ev.number_standard);
  e.name = text(ev.name);
  e.numberAbsence = ev.number_absence;
  e.nameAbsence = ev.name_absence;
  e.checksum = ev.checksum;
  if (ev.has_date) {
    char date[32];
    std::snprintf(date, sizeof date, "%02d-%02d %02d:%02d", ev.month, ev.day, ev.hour, ev.minute);
    e.callerDate = date;
  }
  return e;
}

CallTracker::CallTracker(TrackerSettings settings, std::function<std::string(int64_t)> newId)
    : settings_(settings), newId_(std::move(newId)) {}

Call CallTracker::NewCall(const LineEvent& e, Direction direction, CallResult result,
                          int64_t nowMs) {
  Call call;
  call.id = newId_(nowMs);
  call.box = e.box;
  call.slot = e.slot;
  call.line = e.line;
  call.direction = direction;
  call.virtualBox = e.virtualBox;
  call.startedAt = nowMs;
  call.result = result;
  return call;
}

void CallTracker::Emit(Call& call, int64_t nowMs, std::vector<Call>& out) {
  if (call.answeredAt) {
    const int64_t until = call.endedAt.value_or(nowMs);
    call.talkSeconds = std::max<int64_t>(0, (until - *call.answeredAt) / 1000);
  }
  ++call.update;
  out.push_back(call);
}

void CallTracker::Finish(std::optional<Call>& call, CallResult result, int64_t endMs,
                         std::vector<Call>& out) {
  if (!call) return;
  call->result = result;
  call->endedAt = std::max(endMs, call->startedAt);
  Emit(*call, endMs, out);
  call.reset();
}

void CallTracker::EndLine(Line& line, CallResult result, int64_t nowMs, std::vector<Call>& out) {
  Finish(line.call, result, nowMs, out);
  Finish(line.waitingCall, result, nowMs, out);
  line.earlyCallerId.reset();
}

std::vector<Call> CallTracker::OnEvent(const LineEvent& e, int64_t nowMs) {
  std::vector<Call> out = OnTick(nowMs);
  if (e.box.empty()) return out;  // an event of no known box belongs to no call
  if (e.code == KST_EV_DEVICE_DISCONNECT) {
    for (auto it = lines_.lower_bound({e.box, 0}); it != lines_.end() && it->first.first == e.box;) {
      EndLine(it->second, CallResult::Interrupted, nowMs, out);
      it = lines_.erase(it);
    }
    return out;
  }
  if (e.line < 1) {
    // Caller ID with no number (withheld, unavailable) comes without a line;
    // it belongs to the box's one ringing line, and to none when that is unclear.
    if (e.code != KST_EV_ENCODED_CALLER) return out;
    Line* ringing = nullptr;
    for (auto it = lines_.lower_bound({e.box, 0}); it != lines_.end() && it->first.first == e.box;
         ++it) {
      if (!Ringing(it->second.call)) continue;
      if (ringing) return out;
      ringing = &it->second;
    }
    if (ringing) OnLineEvent(*ringing, e, nowMs, out);
    return out;
  }
  const Key key{e.box, e.line};
  auto it = lines_.find(key);
  if (it == lines_.end()) {
    // Only these can start something on an idle line; anything else is noise
    // and must not leave state behind.
    if (e.code != KST_EV_RING && e.code != KST_EV_CALLER_ID && e.code != KST_EV_HOOK_OFF)
      return out;
    it = lines_.emplace(key, Line{}).first;
  }
  Line& line = it->second;
  OnLineEvent(line, e, nowMs, out);
  if (!line.call && !line.waitingCall && !line.earlyCallerId) lines_.erase(it);
  return out;
}

void CallTracker::OnLineEvent(Line& line, const LineEvent& e, int64_t nowMs,
                              std::vector<Call>& out) {
  switch (e.code) {
    case KST_EV_RING:
      if (Ringing(line.call)) {
        // A count that goes back or stays is still one more ring of this call.
        line.call->rings = std::max(line.call->rings + 1, e.value);
        line.lastRingAt = nowMs;
        Emit(*line.call, nowMs, out);
      } else if (line.call) {
        if (line.waitingCall) {
          ++line.waitingCall->rings;
          line.waitingSignalAt = nowMs;
          Emit(*line.waitingCall, nowMs, out);
        }
      } else {
        line.call = NewCall(e, Direction::In, CallResult::Ringing, nowMs);
        line.call->rings = std::max(1, e.value);
        if (line.earlyCallerId) TakeCallerId(*line.call, *line.earlyCallerId);
        line.earlyCallerId.reset();
        line.lastRingAt = nowMs;
        Emit(*line.call, nowMs, out);
      }
      break;

    case KST_EV_ENCODED_CALLER:
      // Undecoded data is caller ID only when it tells why the number is missing.
      if (e.numberAbsence == KST_ABSENT_NONE && e.nameAbsence == KST_ABSENT_NONE) break;
      [[fallthrough]];
    case KST_EV_CALLER_ID:
      if (Ringing(line.call)) {
        TakeCallerId(*line.call, e);
        Emit(*line.call, nowMs, out);
      } else if (line.call) {
        // Caller ID on a line in a call: a call waiting. The same caller sent
        // again is the same waiting call.
        if (line.waitingCall && line.waitingCall->number != e.number)
          Finish(line.waitingCall, CallResult::Missed, nowMs, out);
        if (!line.waitingCall) {
          line.waitingCall = NewCall(e, Direction::In, CallResult::Ringing, nowMs);
          line.waitingCall->waiting = true;
        }
        TakeCallerId(*line.waitingCall, e);
        line.waitingSignalAt = nowMs;
        Emit(*line.waitingCall, nowMs, out);
      } else {
        line.earlyCallerId = e;  // kept for the ring it announces
        line.earlyCallerIdAt = nowMs;
      }
      break;

    case KST_EV_HOOK_OFF:
    case KST_EV_ANSWER:
      if (Ringing(line.call)) {
        line.call->result = CallResult::Answered;
        line.call->answeredAt = nowMs;
        Emit(*line.call, nowMs, out);
      } else if (!line.call && e.code == KST_EV_HOOK_OFF) {
        if (line.earlyCallerId) {
          // Picked up between a caller ID and the ring it announced.
          line.call = NewCall(e, Direction::In, CallResult::Answered, nowMs);
          TakeCallerId(*line.call, *line.earlyCallerId);
          line.call->answeredAt = nowMs;
          line.earlyCallerId.reset();
        } else {
          line.call = NewCall(e, Direction::Out, CallResult::Outgoing, nowMs);
        }
        Emit(*line.call, nowMs, out);
      }
      break;

    case KST_EV_DIAL_NUMBER:
      if (line.call && line.call->direction == Direction::Out && !e.number.empty()) {
        line.call->dialled += e.number;
        Emit(*line.call, nowMs, out);
      }
      break;

    case KST_EV_HOOK_ON:
      // The hook is down: a call in progress ends. A ringing call never had the
      // hook lifted, so a stray hook on leaves it ringing.
      if (line.call && !Ringing(line.call)) {
        Finish(line.waitingCall, CallResult::Missed, nowMs, out);
        Finish(line.call, line.call->result, nowMs, out);
      }
      break;

    case KST_EV_MISSED_CALL:
      if (Ringing(line.call))
        Finish(line.call, CallResult::Missed, nowMs, out);
      else if (line.waitingCall)
        Finish(line.waitingCall, CallResult::Missed, nowMs, out);
      break;

    case KST_EV_LINE_DISCONNECT:
    case KST_EV_LINE_DISCONNECT_ALT:
      EndLine(line, CallResult::Interrupted, nowMs, out);
      break;

    default:
      break;
  }
}

std::vector<Call> CallTracker::OnTick(int64_t nowMs) {
  std::vector<Call> out;
  for (auto it = lines_.begin(); it != lines_.end();) {
    Line& line = it->second;
    if (Ringing(line.call) && nowMs >= line.lastRingAt + settings_.ringTimeoutMs)
      Finish(line.call, CallResult::Missed, line.lastRingAt + settings_.ringTimeoutMs, out);
    if (line.waitingCall && nowMs >= line.waitingSignalAt + settings_.ringTimeoutMs &&
        line.waitingCall->rings > 0)
      Finish(line.waitingCall, CallResult::Missed, line.waitingSignalAt + settings_.ringTimeoutMs,
             out);
    if (line.earlyCallerId && nowMs >= line.earlyCallerIdAt + settings_.earlyCallerIdMs)
      line.earlyCallerId.reset();
    if (!line.call && !line.waitingCall && !line.earlyCallerId)
      it = lines_.erase(it);
    else
      ++it;
  }
  return out;
}

std::vector<Call> CallTracker::EndAll(int64_t nowMs) {
  std::vector<Call> out;
  for (auto& [key, line] : lines_) EndLine(line, CallResult::Interrupted, nowMs, out);
  lines_.clear();
  return out;
}

std::optional<int64_t> CallTracker::NextDeadline() const {
  std::optional<int64_t> next;
  auto consider = [&next](int64_t t) { next = next ? std::min(*next, t) : t; };
  for (const auto& [key, line] : lines_) {
    if (Ringing(line.call)) consider(line.lastRingAt + settings_.ringTimeoutMs);
    if (line.waitingCall && line.waitingCall->rings > 0)
      consider(line.waitingSignalAt + settings_.ringTimeoutMs);
    if (line.earlyCallerId) consider(line.earlyCallerIdAt + settings_.earlyCallerIdMs);
  }
  return next;
}

std::vector<Call> CallTracker::OpenCalls() const {
  std::vector<Call> open;
  for (const auto& [key, line] : lines_) {
    if (line.call) open.push_back(*line.call);
    if (line.waitingCall) open.push_back(*line.waitingCall);
  }
  return open;
}

std::string CallTracker::LineState(const std::string& box, int lineNumber) const {
  auto it = lines_.find({box, lineNumber});
  if (it == lines_.end() || !it->second.call) return "idle";
  switch (it->second.call->result) {
    case CallResult::Ringing: return "ringing";
    case CallResult::Answered: return "in-call";
    default: return "off-hook";
  }
}

}  // namespace kestrune::calls
