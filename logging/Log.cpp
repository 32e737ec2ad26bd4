// SPDX-License-Identifier: Apache-2.0
#include "logging/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kestrune::logging {
namespace {

struct Settings {
  std::mutex mutex;  // the tag, and whole lines on their stream
  std::string tag = "kestrune";
  std::atomic<Form> form{Form::Terminal};
  std::atomic<Level> threshold{Level::Info};
  std::atomic<bool> thresholdChosen{false};
};

Settings& Current() {
  static Settings settings;
  return settings;
}

int JournalPriority(Level level) {
  switch (level) {
    case Level::Error: return 3;
    case Level::Warning: return 4;
    case Level::Info: return 6;
    case Level::Debug: return 7;
  }
  return 6;
}

bool ParseDecimal(std::string_view digits, unsigned long long& value) {
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

std::optional<Level> ParseLevel(std::string_view name) {
  for (Level level : {Level::Error, Level::Warning, Level::Info, Level::Debug})
    if (name == LevelName(level)) return level;
  return std::nullopt;
}

const char* LevelName(Level level) {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
  }
  return "info";
}

bool JournalStreamNames(std::string_view journalStream, unsigned long long device, unsigned long long inode) {
  const auto colon = journalStream.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long namedDevice = 0, namedInode = 0;
  return ParseDecimal(journalStream.substr(0, colon), namedDevice) &&
         ParseDecimal(journalStream.substr(colon + 1), namedInode) && namedDevice == device &&
         namedInode == inode;
}

Form FormOfStderr() {
  // A child that inherited JOURNAL_STREAM but writes elsewhere (a terminal, a
  // pipe) keeps the terminal form: the variable alone proves nothing.
  const char* journalStream = std::getenv("JOURNAL_STREAM");
  struct stat status {};
  if (!journalStream || fstat(STDERR_FILENO, &status) != 0) return Form::Terminal;
  return JournalStreamNames(journalStream, status.st_dev, status.st_ino) ? Form::Journal : Form::Terminal;
}

std::string FormatLine(Form form, Level level, std::string_view tag, std::string_view stamp,
                       std::string_view text) {
  std::string line;
  if (form == Form::Journal) {
    const std::string prefix = "<" + std::to_string(JournalPriority(level)) + ">";
    std::size_t start = 0;
    do {
      const std::size_t end = text.find('\n', start);
      line += prefix;
      line += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      line += '\n';
      start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    } while (start <= text.size());
    return line;
  }
  if (!stamp.empty()) {
    line.append(stamp).append("  ");
  } else {
    line.append(tag).append(": ");
  }
  line.append(text).append("\n");
  return line;
}

void SetForm(Form form) { Current().form = form; }
Form CurrentForm() { return Current().form; }
void SetThreshold(Level level) {
  Current().threshold = level;
  Current().thresholdChosen = true;
}

void SetDefaultThreshold(Level level) {
  if (!Current().thresholdChosen) Current().threshold = level;
}

void SetTag(std::string tag) {
  std::lock_guard lock(Current().mutex);
  Current().tag = std::move(tag);
}

bool Enabled(Level level) { return level <= Current().threshold.load(); }

void WriteStamped(Level level, std::string_view stamp, std::string_view text) {
  if (!Enabled(level)) return;
  Settings& settings = Current();
  const Form form = settings.form;
  std::lock_guard lock(settings.mutex);
  const std::string line = FormatLine(form, level, settings.tag, stamp, text);
  // Each line is out before the call returns, whatever buffering stderr has.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Write(Level level, std::string_view text) { WriteStamped(level, {}, text); }
void Error(std::string_view text) { Write(Level::Error, text); }
void Warning(std::string_view text) { Write(Level::Warning, text); }
void Info(std::string_view text) { Write(Level::Info, text); }
void Debug(std::string_view text) { Write(Level::Debug, text); }

void Writef(Level level, const char* format, ...) {
  if (!Enabled(level)) return;
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  const int size = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  Write(level, text);
}

}  // namespace kestrune::logging
