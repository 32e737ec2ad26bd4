// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/sim/Scenario.h"

#include <charconv>
#include <optional>
#include <set>
#include <stdexcept>

#include "Kestrune/platform/sim/CallerIdEncoding.h"

namespace kestrune {
namespace {

// A reason for rejecting the current line.
struct LineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A scenario is text: a control byte (a NUL, an escape) would end up in a box
// name or a caller's name, and an error would name the wrong line.
void RefuseControlBytes(std::string_view line) {
  for (unsigned char c : line) {
    if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F)
      throw LineError("a scenario line holds no control characters, but this one holds byte " +
                      std::to_string(c));
  }
}

std::vector<std::string> Tokenise(std::string_view line) {
  RefuseControlBytes(line);
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    std::string token;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '#')) {
        break;
      } else {
        token.push_back(c);
      }
    }
    if (quoted) throw LineError("unterminated quote");
    tokens.push_back(std::move(token));
  }
  return tokens;
}

long ParseInteger(const std::string& text, long min, long max, const char* what) {
  long value = 0;
  int base = 10;
  std::string_view digits = text;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < min ||
      value > max)
    throw LineError(std::string(what) + " must be a number from " + std::to_string(min) + " to " +
                    std::to_string(max) + ", not '" + text + "'");
  return value;
}

std::int64_t ParseDuration(const std::string& text) {
  double scale = 0;
  std::string_view number = text;
  if (number.ends_with("ms")) {
    scale = 1;
    number.remove_suffix(2);
  } else if (number.ends_with("s")) {
    scale = 1000;
    number.remove_suffix(1);
  }
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (scale == 0 || number.empty() || ec != std::errc() || end != number.data() + number.size() ||
      value < 0 || value > 86'400'000 / scale)
    throw LineError("a duration is a number followed by ms or s, such as 500ms or 2s, not '" +
                    text + "'");
  return static_cast<std::int64_t>(value * scale + 0.5);
}

void ExpectCount(const std::vector<std::string>& tokens, std::size_t min, std::size_t max,
                 const char* usage) {
  if (tokens.size() < min || tokens.size() > max)
    throw LineError(std::string("usage: ") + usage);
}

std::uint8_t Line(const std::string& text) {
  return static_cast<std::uint8_t>(ParseInteger(text, 1, 255, "a line"));
}

// key=value options of a caller-ID step.
std::optional<std::string> Option(const std::vector<std::string>& tokens, std::size_t from,
                                  std::string_view key) {
  std::optional<std::string> found;
  for (std::size_t i = from; i < tokens.size(); ++i) {
    std::string_view token = tokens[i];
    auto eq = token.find('=');
    if (eq == std::string_view::npos) throw LineError("expected key=value, not '" + tokens[i] + "'");
    std::string_view name = token.substr(0, eq);
    if (name != "number" && name != "name" && name != "date")
      throw LineError("unknown option '" + std::string(name) + "'");
    if (name == key) found = std::string(token.substr(eq + 1));
  }
  return found;
}

Bytes CallerIdMessage(const std::vector<std::string>& tokens, const std::string& defaultDate) {
  ExpectCount(tokens, 4, 7, "callerid BOX LINE dtmf|sdmf|mdmf ...");
  std::uint8_t line = Line(tokens[2]);
  const std::string& kind = tokens[3];
  if (kind == "dtmf") {
    ExpectCount(tokens, 5, 5, "callerid BOX LINE dtmf NUMBER");
    return DeviceMessage(107, line, DtmfCodes(tokens[4]));
  }
  if (kind == "sdmf") {
    ExpectCount(tokens, 5, 6, "callerid BOX LINE sdmf NUMBER [date=MMDDHHMM]");
    std::string date = Option(tokens, 5, "date").value_or(defaultDate);
    return DeviceMessage(108, line, SdmfData(date, tokens[4]));
  }
  if (kind == "mdmf") {
    MdmfFields fields;
    fields.number = Option(tokens, 4, "number");
    fields.name = Option(tokens, 4, "name");
    fields.date = Option(tokens, 4, "date").value_or(defaultDate);
    return DeviceMessage(108, line, MdmfData(fields));
  }
  throw LineError("caller ID is dtmf, sdmf or mdmf, not '" + kind + "'");
}

ScenarioStep ParseStep(const std::vector<std::string>& tokens, const std::string& defaultDate) {
  const std::string& verb = tokens[0];
  ScenarioStep step;
  if (verb == "wait") {
    ExpectCount(tokens, 2, 2, "wait DURATION");
    step.kind = ScenarioStep::Kind::Wait;
    step.waitMs = ParseDuration(tokens[1]);
    return step;
  }
  if (verb == "repeat") {
    ExpectCount(tokens, 1, 1, "repeat");
    step.kind = ScenarioStep::Kind::Repeat;
    return step;
  }
  if (tokens.size() < 2) throw LineError("'" + verb + "' needs a box name");
  step.box = tokens[1];
  if (verb == "plug") {
    ExpectCount(tokens, 2, 3, "plug BOX [IDENTITY]");
    step.kind = ScenarioStep::Kind::Plug;
    step.identity = tokens.size() == 3 ? tokens[2] : "sim:" + step.box;
    return step;
  }
  if (verb == "unplug") {
    ExpectCount(tokens, 2, 2, "unplug BOX");
    step.kind = ScenarioStep::Kind::Unplug;
    return step;
  }
  if (verb == "silent") {
    ExpectCount(tokens, 2, 2, "silent BOX");
    step.kind = ScenarioStep::Kind::Silent;
    return step;
  }

  step.kind = ScenarioStep::Kind::Message;
  struct LineEvent {
    const char* verb;
    std::uint8_t code;
  };
  static constexpr LineEvent kLineEvents[] = {
      {"missed", 100},     {"answer", 101},     {"hook-on", 102},       {"hook-off", 103},
      {"disconnect", 105}, {"disconnect-alt", 106}};
  for (const LineEvent& event : kLineEvents) {
    if (verb == event.verb) {
      ExpectCount(tokens, 3, 3, (verb + " BOX LINE").c_str());
      step.message = DeviceMessage(event.code, Line(tokens[2]), {});
      return step;
    }
  }
  if (verb == "ring") {
    ExpectCount(tokens, 3, 4, "ring BOX LINE [COUNT]");
    auto count = tokens.size() == 4 ? ParseInteger(tokens[3], 0, 255, "a ring count") : 1;
    step.message = DeviceMessage(104, Line(tokens[2]), {static_cast<std::uint8_t>(count)});
  } else if (verb == "dial") {
    ExpectCount(tokens, 4, 4, "dial BOX LINE DIGITS");
    step.message = DeviceMessage(109, Line(tokens[2]), DtmfCodes(tokens[3]));
  } else if (verb == "callerid") {
    step.message = CallerIdMessage(tokens, defaultDate);
  } else if (verb == "raw") {
    ExpectCount(tokens, 3, 102, "raw BOX BYTE...");
    for (std::size_t i = 2; i < tokens.size(); ++i)
      step.message.push_back(static_cast<std::uint8_t>(ParseInteger(tokens[i], 0, 255, "a byte")));
  } else {
    throw LineError("unknown step '" + verb + "'");
  }
  return step;
}

}  // namespace

std::string ScenarioError::Describe() const {
  std::string text = file;
  if (line > 0) text.append(":").append(std::to_string(line));
  return text.append(": ").append(reason);
}

ParsedScenario ParseScenario(std::string_view text, const std::string& file,
                             const std::string& defaultDate) {
  std::vector<ScenarioStep> steps;
  std::set<std::string> plugged;
  int lineNumber = 0;
  std::int64_t waitedMs = 0;
  while (!text.empty()) {
    ++lineNumber;
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    try {
      std::vector<std::string> tokens = Tokenise(line);
      if (tokens.empty()) continue;
      if (!steps.empty() && steps.back().kind == ScenarioStep::Kind::Repeat)
        throw LineError("'repeat' is the last step; nothing comes after it");
      ScenarioStep step = ParseStep(tokens, defaultDate);
      step.sourceLine = lineNumber;
      waitedMs += step.waitMs;
      // Played again at once, over and over, it would keep a core busy and
      // flood the host.
      if (step.kind == ScenarioStep::Kind::Repeat && waitedMs == 0)
        throw LineError("a scenario that repeats needs a wait somewhere");
      if (step.kind == ScenarioStep::Kind::Plug && !plugged.insert(step.box).second)
        throw LineError("box '" + step.box + "' is plugged in already");
      if ((step.kind == ScenarioStep::Kind::Unplug && !plugged.erase(step.box)) ||
          ((step.kind == ScenarioStep::Kind::Message || step.kind == ScenarioStep::Kind::Silent) &&
           !plugged.contains(step.box)))
        throw LineError("box '" + step.box + "' is not plugged in here");
      steps.push_back(std::move(step));
    } catch (const std::exception& e) {
      return ScenarioError{file, lineNumber, e.what()};
    }
  }
  return steps;
}

}  // namespace kestrune
