// SPDX-License-Identifier: Apache-2.0
#pragma once
// The one path for what the service and the tool report to the person or the
// system running them. Four levels; lines below the chosen level are dropped.
//
// Two forms of the same line:
// - terminal: "kestrune serve: text", or "20:15:03.123  text" for a stamped
//   line;
// - journal:  "<4>text" on stderr, one priority prefix per line (sd-daemon.h's
//   convention), no tag and no time: the journal records both itself.
// Both on stderr: stdout is left to a command's own output (events, JSON,
// CSV). The journal form is chosen when stderr is the journal's own stream, which
// systemd announces in JOURNAL_STREAM as "DEVICE:INODE" of that stream.
//
// Thread-safe: lines from different threads never interleave.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::logging {

// In order of importance; the journal priorities are 3, 4, 6 and 7.
enum class Level { Error, Warning, Info, Debug };

// "error", "warning", "info", "debug"; nullopt for anything else.
std::optional<Level> ParseLevel(std::string_view name);
const char* LevelName(Level level);
inline constexpr const char* kLevelNames = "error, warning, info or debug";

enum class Form { Terminal, Journal };

// Whether JOURNAL_STREAM's value ("DEVICE:INODE", decimal) names the stream
// with that device and inode.
bool JournalStreamNames(std::string_view journalStream, unsigned long long device, unsigned long long inode);
// Journal when the environment's JOURNAL_STREAM names this process's stderr.
Form FormOfStderr();

// The text as written, newline included. A stamp (a clock time) leads a
// terminal line in place of the tag; the journal form drops both, and gives
// every line of a multi-line text its own prefix.
std::string FormatLine(Form form, Level level, std::string_view tag, std::string_view stamp,
                       std::string_view text);

// Process-wide settings: the form, the lowest level written, the tag
// ("kestrune" until a command names itself).
void SetForm(Form form);
Form CurrentForm();
// The command line's choice (--log-level) wins over a config file's, which is
// read later: SetDefaultThreshold changes nothing once SetThreshold was called.
void SetThreshold(Level level);
void SetDefaultThreshold(Level level);
void SetTag(std::string tag);
bool Enabled(Level level);

void Write(Level level, std::string_view text);
// A line that carries its own clock time in a terminal (a call, a box).
void WriteStamped(Level level, std::string_view stamp, std::string_view text);

void Error(std::string_view text);
void Warning(std::string_view text);
void Info(std::string_view text);
void Debug(std::string_view text);

// printf-style, for lines with numbers and names to fill in.
void Writef(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kestrune::logging
