// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/sim/ScenarioFile.h"

#include <ctime>
#include <mutex>
#include <optional>

#include "Kestrune/platform/sim/ReadScenarioText.h"

namespace kestrune {
namespace {

// MMDDHHMM of the local time now.
std::string LocalDateNow() {
  // std::localtime shares one buffer process-wide.
  static std::mutex localtimeMutex;
  std::time_t now = std::time(nullptr);
  char text[16] = "01010000";
  std::lock_guard lock(localtimeMutex);
  if (const std::tm* local = std::localtime(&now)) std::strftime(text, sizeof text, "%m%d%H%M", local);
  return text;
}

}  // namespace

ParsedScenario ParseScenarioNow(std::string_view text, const std::string& name) {
  return ParseScenario(text, name, LocalDateNow());
}

ParsedScenario LoadScenarioFile(const std::string& path) {
  std::string reason;
  std::optional<std::string> text = ReadScenarioText(path, reason);
  if (!text) return ScenarioError{path, 0, reason};
  try {
    return ParseScenarioNow(*text, path);
  } catch (...) {
    return ScenarioError{path, 0, "cannot be used: out of memory"};
  }
}

}  // namespace kestrune
