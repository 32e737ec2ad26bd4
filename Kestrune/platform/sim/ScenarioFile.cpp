#include "Kestrune/platform/sim/ScenarioFile.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>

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
  std::ifstream file(path, std::ios::binary);
  if (!file) return ScenarioError{path, 0, "cannot be read"};
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return ScenarioError{path, 0, "cannot be read"};
  return ParseScenarioNow(text, path);
}

}  // namespace kestrune
