// SPDX-License-Identifier: Apache-2.0
#pragma once
// Reads a scenario file as a user names it: only a regular file (or a link to
// one) of at most kMaxScenarioBytes, so that a directory, a device such as
// /dev/zero or a pipe is refused instead of read without end. Header-only, as
// the CLI reads its scenario files the same way. Never throws.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kestrune {

// Far more than any scenario a person writes.
inline constexpr std::size_t kMaxScenarioBytes = 1 << 20;

// The file's text, or nothing with why in reason ("is a directory", ...).
inline std::optional<std::string> ReadScenarioText(const std::string& path, std::string& reason) {
  try {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
      reason = "cannot be read: " + error.message();
      return std::nullopt;
    }
    if (fs::is_directory(status)) {
      reason = "is a directory, not a scenario file";
      return std::nullopt;
    }
    if (!fs::is_regular_file(status)) {
      reason = "is not a regular file";
      return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      reason = "cannot be read";
      return std::nullopt;
    }
    // One byte more than allowed tells a file that is too large, even one that
    // grows while it is read.
    std::string text(kMaxScenarioBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad()) {
      reason = "cannot be read";
      return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxScenarioBytes) {
      reason = "is larger than " + std::to_string(kMaxScenarioBytes >> 20) + " MB";
      return std::nullopt;
    }
    return text;
  } catch (const std::exception& e) {
    reason = std::string("cannot be read: ") + e.what();
  } catch (...) {
    reason = "cannot be read";
  }
  return std::nullopt;
}

}  // namespace kestrune
