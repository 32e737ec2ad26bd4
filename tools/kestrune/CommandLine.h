// SPDX-License-Identifier: Apache-2.0
#pragma once
// The kestrune command line, defined once with CLI11: every command, its
// options and words, the help and the bash completion all come from the
// same definitions. Parsing accepts --opt=value and --opt value, and hands
// the chosen command its arguments in one form (words, --flag, --opt value).

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kestrune::cli {

struct CommandSpec;

class CommandLine {
 public:
  CommandLine();
  ~CommandLine();

  struct Parsed {
    enum Outcome { kRun, kDone, kUsageError } outcome = kDone;
    int exitStatus = 0;                 // kDone and kUsageError
    const CommandSpec* command = nullptr;  // kRun
    std::vector<std::string> args;      // kRun: words, then --flag / --opt value
    std::optional<std::string> logLevel;  // kRun: --log-level, checked
  };
  // Prints help, the version and the completion script itself (kDone), and
  // parse errors with the usage (kUsageError).
  Parsed Parse(int argc, char** argv);

  // The usage line of a command, for its own usage errors.
  std::string Usage(const CommandSpec& command) const;

 private:
  std::unique_ptr<CLI::App> app_;
};

// The text `kestrune version` and `kestrune --version` print; it asks the
// library for its version only, so it never starts the library.
std::string VersionText();

}  // namespace kestrune::cli
