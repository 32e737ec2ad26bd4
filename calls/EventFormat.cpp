// SPDX-License-Identifier: Apache-2.0
#include "calls/EventFormat.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "calls/TerminalText.h"

namespace kestrune::calls {
namespace {

const char* AbsenceName(int absence) {
  switch (absence) {
    case KST_ABSENT_PRIVATE: return "private";
    case KST_ABSENT_UNAVAILABLE: return "unavailable";
    default: return nullptr;
  }
}

const char* ChecksumName(int checksum) {
  switch (checksum) {
    case KST_CHECKSUM_VALID: return "valid";
    case KST_CHECKSUM_INVALID: return "invalid";
    default: return nullptr;
  }
}

std::string Date(const kst_event& ev) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d", ev.month, ev.day, ev.hour, ev.minute);
  return text;
}

std::string Hex(const kst_event& ev) {
  std::string hex;
  for (std::size_t i = 0; i < ev.raw_len && i < KST_RAW_SIZE; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", ev.raw[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace

std::string LocalClockTime() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  char text[32] = "";
  std::tm local{};
  if (localtime_r(&seconds, &local)) std::strftime(text, sizeof text, "%H:%M:%S", &local);
  char withMillis[40];
  std::snprintf(withMillis, sizeof withMillis, "%s.%03d", text, static_cast<int>(millis));
  return withMillis;
}

const char* EventName(int code) {
  switch (code) {
    case KST_EV_ANSWER: return "answer";
    case KST_EV_CALLER_ID: return "caller-id";
    case KST_EV_HOOK_ON: return "hook-on";
    case KST_EV_HOOK_OFF: return "hook-off";
    case KST_EV_DIAL_NUMBER: return "dial";
    case KST_EV_RING: return "ring";
    case KST_EV_LINE_DISCONNECT: return "line-disconnect";
    case KST_EV_MISSED_CALL: return "missed-call";
    case KST_EV_DEVICE_CONNECT: return "box-connected";
    case KST_EV_DEVICE_DISCONNECT: return "box-disconnected";
    case KST_EV_LINE_DISCONNECT_ALT: return "line-disconnect-alt";
    case KST_EV_ENCODED_CALLER: return "undecoded-caller-id";
    case KST_EV_UNKNOWN: return "unknown";
    default: return "unrecognised";
  }
}

std::string FormatEventLine(const kst_event& ev, const EventContext& context,
                            const std::string& contact) {
  std::string line = context.time + "  box " + std::to_string(ev.device);
  line += ev.line >= 0 ? "  line " + std::to_string(ev.line) : std::string("        ");
  line += "  ";
  line += EventName(ev.code);
  if (ev.code == KST_EV_RING) line += " #" + std::to_string(ev.value);
  if (!contact.empty()) line += "  " + calls::TerminalText(contact);
  if (ev.number[0]) {
    line += "  " + calls::TerminalText(ev.number);
    if (ev.number_standard[0] && std::string_view(ev.number_standard) != ev.number)
      line += " (" + calls::TerminalText(ev.number_standard) + ")";
  } else if (const char* absent = AbsenceName(ev.number_absence)) {
    line += std::string("  number ") + absent;
  }
  if (ev.name[0]) {
    if (contact != ev.name) line += "  \"" + calls::TerminalText(ev.name) + "\"";
  } else if (const char* absent = AbsenceName(ev.name_absence)) {
    line += std::string("  name ") + absent;
  }
  if (ev.checksum == KST_CHECKSUM_INVALID) line += "  [bad checksum]";
  if (context.virtualBox) line += "  [virtual box]";
  return line;
}

template <class Json>
Json EventJson(const kst_event& ev, const EventContext& context) {
  Json json;
  json["time"] = context.time;
  json["event"] = EventName(ev.code);
  json["code"] = ev.code;
  json["device"] = ev.device;
  if (ev.line >= 0) json["line"] = ev.line;
  if (ev.code == KST_EV_RING) json["ring"] = ev.value;
  if (ev.number[0]) json["number"] = ev.number;
  if (ev.number_standard[0]) json["number_standard"] = ev.number_standard;
  if (const char* absent = AbsenceName(ev.number_absence)) json["number_absent"] = absent;
  if (ev.name[0]) json["name"] = ev.name;
  if (const char* absent = AbsenceName(ev.name_absence)) json["name_absent"] = absent;
  if (ev.has_date) json["date"] = Date(ev);
  if (const char* checksum = ChecksumName(ev.checksum)) json["checksum"] = checksum;
  json["raw"] = Hex(ev);
  json["virtual"] = context.virtualBox;
  return json;
}

template nlohmann::json EventJson<nlohmann::json>(const kst_event&, const EventContext&);
template nlohmann::ordered_json EventJson<nlohmann::ordered_json>(const kst_event&,
                                                                  const EventContext&);

std::string FormatEventJson(const kst_event& ev, const EventContext& context,
                            const std::string& contact) {
  auto json = EventJson<nlohmann::ordered_json>(ev, context);
  if (!contact.empty()) json["contact"] = contact;
  return DumpJson(json);
}

}  // namespace kestrune::calls
