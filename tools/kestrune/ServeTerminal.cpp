// SPDX-License-Identifier: Apache-2.0
#include "tools/kestrune/ServeTerminal.h"

#include <cstdio>

#include "calls/Call.h"
#include "calls/TerminalText.h"
#include "calls/EventFormat.h"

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

}  // namespace

std::string FormatCallLine(const calls::Call& call, const std::string& time) {
  char head[96];
  std::snprintf(head, sizeof head, "%s  line %d  %-3s  %-11s", time.c_str(), call.line,
                call.direction == calls::Direction::In ? "in" : "out", ResultName(call.result));
  std::string line = head;
  const std::string& number = call.direction == calls::Direction::Out ? call.dialled : call.number;
  if (!number.empty()) line += "  " + number;
  else if (!call.absence.empty()) line += "  (" + call.absence + ")";
  if (!call.name.empty()) line += "  \"" + call.name + "\"";
  if (call.endedAt) {
    char talk[32];
    std::snprintf(talk, sizeof talk, "  %lld:%02lld", static_cast<long long>(call.talkSeconds / 60),
                  static_cast<long long>(call.talkSeconds % 60));
    line += talk;
  }
  if (call.virtualBox) line += "  [virtual box]";
  return calls::TerminalText(line);
}

void ServeTerminal::OnCallUpdate(const calls::Call& call, std::optional<std::int64_t> logSeq) {
  std::printf("%s%s\n", FormatCallLine(call, calls::LocalClockTime()).c_str(), logSeq ? "" : "  (not yet stored)");
  std::fflush(stdout);
}

void ServeTerminal::OnBoxChange(const service::BoxInfo& box) {
  std::printf("%s  box %d %s  %s%s\n", calls::LocalClockTime().c_str(), box.deviceNumber,
              box.connected ? "connected" : "gone", calls::TerminalText(box.identity).c_str(),
              box.virtualBox ? "  [virtual box]" : "");
  std::fflush(stdout);
}

}  // namespace kestrune::cli
