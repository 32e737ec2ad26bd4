// SPDX-License-Identifier: Apache-2.0
#include "tools/kestrune/ServeTerminal.h"

#include <cstdio>

#include "calls/Call.h"
#include "calls/EventFormat.h"
#include "calls/TerminalText.h"
#include "logging/Log.h"

namespace kestrune::cli {
namespace {

const char* ResultName(calls::CallResult result) {
  switch (result) {
    case calls::CallResult::Ringing: return "ringing";
    case calls::CallResult::Answered: return "answered";
    case calls::CallResult::Missed: return "missed";
    case calls::CallResult::Outgoing: return "outgoing";
    case calls::CallResult::Interrupted: return "interrupted";
  }
  return "?";
}

// The talk time of an ended call, and whether the box is virtual.
std::string Tail(const calls::Call& call) {
  std::string tail;
  if (call.endedAt) {
    char talk[32];
    std::snprintf(talk, sizeof talk, "  %lld:%02lld", static_cast<long long>(call.talkSeconds / 60),
                  static_cast<long long>(call.talkSeconds % 60));
    tail += talk;
  }
  if (call.virtualBox) tail += "  [virtual box]";
  return tail;
}

}  // namespace

std::string FormatCallLine(const calls::Call& call, bool withCaller, const std::string& contactName) {
  char head[96];
  std::snprintf(head, sizeof head, "line %d  %-3s  %-11s", call.line,
                call.direction == calls::Direction::In ? "in" : "out", ResultName(call.result));
  std::string line = head;
  const std::string& number = call.direction == calls::Direction::Out ? call.dialled : call.number;
  if (!withCaller) {
    // The padding of the result column is only for what follows it.
    line.erase(line.find_last_not_of(' ') + 1);
    return calls::TerminalText(line + Tail(call));
  }
  if (!contactName.empty()) line += "  " + contactName;
  if (!number.empty()) {
    line += "  " + number;
  } else if (!call.absence.empty()) {
    line += "  (" + call.absence + ")";
  }
  if (!call.name.empty() && call.name != contactName) line += "  \"" + call.name + "\"";
  return calls::TerminalText(line + Tail(call));
}

void ServeTerminal::OnCallUpdate(const calls::Call& call, std::optional<std::int64_t> logSeq) {
  logging::WriteStamped(logging::Level::Info, calls::LocalClockTime(),
                        FormatCallLine(call, withCallers_,
                                       withCallers_ && contactName_ ? contactName_(call) : "") +
                            (logSeq ? "" : "  (not yet stored)"));
}

void ServeTerminal::OnBoxChange(const service::BoxInfo& box) {
  logging::WriteStamped(logging::Level::Info, calls::LocalClockTime(),
                        "box " + std::to_string(box.deviceNumber) + (box.connected ? " connected" : " gone") +
                            "  " + calls::TerminalText(box.identity) + (box.virtualBox ? "  [virtual box]" : ""));
}

}  // namespace kestrune::cli
