// SPDX-License-Identifier: Apache-2.0
#include "tools/kestrune/CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <CLI/CLI.hpp>
#include <kestrune/kestrune.h>
#include "logging/Log.h"
#include "tools/kestrune/BashCompletion.h"
#include "tools/kestrune/CommandTable.h"
#include "tools/kestrune/ExitCodes.h"

namespace kestrune::cli {
namespace {

constexpr const char* kFooter =
    "exit status: 0 done, 1 failed, 2 bad usage, 3 no box attached, 4 the box did not answer\n"
    "Every command, option and file is described in man kestrune.";

// Before or after the command's name; every command takes it.
constexpr const char* kLogLevel = "--log-level";

// What CLI11 collected for one command, in the form the commands read.
std::vector<std::string> CommandArgs(const CLI::App& sub, const CommandSpec& spec) {
  std::vector<std::string> args;
  for (const CLI::Option* option : sub.get_options()) {
    if (option->count() == 0 || option == sub.get_help_ptr() || option->get_name() == kLogLevel) continue;
    if (option->get_positional()) {
      for (const std::string& word : option->results()) args.push_back(word);
      continue;
    }
    const std::string name = option->get_name();  // --name
    const OptionSpec* own = nullptr;
    for (const OptionSpec& candidate : spec.options)
      if (name == std::string("--") + candidate.name) own = &candidate;
    if (own && own->valueName) {
      for (const std::string& value : option->results()) {
        args.push_back(name);
        args.push_back(value);
      }
    } else {
      args.push_back(name);
    }
  }
  // Words and options CLI11 does not know go on in their order, for the
  // command to take or refuse.
  for (const std::string& extra : sub.remaining()) args.push_back(extra);
  return args;
}

void AddLogLevel(CLI::App& app) {
  app.add_option(kLogLevel)
      ->description("What the log shows: " + std::string(logging::kLevelNames) + " (info unless set)")
      ->type_name("LEVEL")
      ->check([](const std::string& value) {
        return logging::ParseLevel(value) ? std::string() : "expected " + std::string(logging::kLevelNames);
      });
}

// The last --log-level given, after the command's name winning over before.
std::optional<std::string> LogLevel(const CLI::App& app, const CLI::App& sub) {
  for (const CLI::App* where : {&sub, &app})
    if (const CLI::Option* option = where->get_option(kLogLevel); option->count() > 0)
      return option->results().back();
  return std::nullopt;
}

const ActionSpec* FindAction(const CommandSpec& command, const std::string& name) {
  for (const ActionSpec& action : command.actions)
    if (name == action.name) return &action;
  return nullptr;
}

// `kestrune COMMAND ACTION --help`: the action's own usage, help and options.
std::string ActionHelp(const CommandSpec& command, const ActionSpec& action) {
  std::string text = std::string("usage: kestrune ") + command.name + " " + action.usage + "\n\n" +
                     action.help + "\n";
  std::string options;
  const std::string wanted = std::string(" ") + action.options + " ";
  for (const OptionSpec& option : command.options) {
    if (wanted.find(std::string(" ") + option.name + " ") == std::string::npos) continue;
    std::string left = std::string("  --") + option.name + (option.valueName ? std::string(" ") + option.valueName : "");
    left.resize(std::max<std::size_t>(left.size() + 2, 28), ' ');
    options += left + option.help + "\n";
  }
  if (!options.empty()) text += "\nOPTIONS:\n" + options;
  return text + "\n" + kFooter + "\n";
}

// The words of `kestrune COMMAND ACTION ... --help`, and of `kestrune help
// COMMAND ACTION`, name an action's help rather than the command's.
std::optional<std::string> ActionHelpAsked(const std::vector<std::string>& words) {
  if (words.size() < 2) return std::nullopt;
  const bool helpWord = words[0] == "help";
  const std::size_t at = helpWord ? 1 : 0;
  if (words.size() < at + 2) return std::nullopt;
  bool asked = helpWord && words.size() == 3;
  for (std::size_t i = at + 2; i < words.size(); ++i) asked = asked || words[i] == "--help" || words[i] == "-h";
  if (!asked) return std::nullopt;
  for (const CommandSpec& command : Commands()) {
    if (words[at] != command.name) continue;
    if (const ActionSpec* action = FindAction(command, words[at + 1])) return ActionHelp(command, *action);
  }
  return std::nullopt;
}

}  // namespace

std::string VersionText() {
  return std::string("kestrune ") + KESTRUNE_VERSION + " (library " + kst_version() + ")";
}

CommandLine::CommandLine() : app_(std::make_unique<CLI::App>(
                                 "kestrune: live events and tools for USB caller-ID boxes",
                                 "kestrune")) {
  app_->set_version_flag("--version", VersionText(), "Print the version and exit");
  app_->footer(kFooter);
  app_->require_subcommand(0, 1);
  const std::string completionHelp = "Print the bash completion script";
  app_->add_flag("--bash-completion", completionHelp)->group("");
  AddLogLevel(*app_);
  for (const CommandSpec& spec : Commands()) {
    CLI::App* sub = app_->add_subcommand(spec.name, spec.summary);
    sub->allow_extras();
    AddLogLevel(*sub);
    sub->footer(std::string(spec.help) + "\n\nusage: kestrune " + spec.usage + "\n\n" + kFooter);
    if (spec.words) {
      sub->add_option(spec.words, spec.wordsHelp)->expected(0, -1);
    }
    for (const OptionSpec& option : spec.options) {
      const std::string name = std::string("--") + option.name;
      if (option.valueName)
        sub->add_option(name, option.help)->type_name(option.valueName)->expected(1);
      else
        sub->add_flag(name, option.help);
    }
  }
}

CommandLine::~CommandLine() = default;

CommandLine::Parsed CommandLine::Parse(int argc, char** argv) {
  Parsed parsed;
  // `kestrune help COMMAND`, as `kestrune COMMAND --help`.
  std::vector<std::string> words(argv + 1, argv + argc);
  if (const auto help = ActionHelpAsked(words)) {
    std::fputs(help->c_str(), stdout);
    parsed.exitStatus = kExitOk;
    return parsed;
  }
  if (words.size() == 2 && words[0] == "help") words = {words[1], "--help"};
  if (words.empty()) {
    std::fputs(app_->help().c_str(), stderr);
    parsed.outcome = Parsed::kUsageError;
    parsed.exitStatus = kExitUsage;
    return parsed;
  }
  try {
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    app_->parse(reversed);
  } catch (const CLI::Success& done) {
    app_->exit(done);
    parsed.exitStatus = kExitOk;
    return parsed;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "kestrune: %s\n\n", error.what());
    const auto chosen = app_->get_subcommands();
    std::fputs((chosen.empty() ? app_->help() : chosen[0]->help()).c_str(), stderr);
    parsed.outcome = Parsed::kUsageError;
    parsed.exitStatus = kExitUsage;
    return parsed;
  }
  if (app_->get_option("--bash-completion")->count() > 0) {
    std::fputs(BashCompletion(Commands()).c_str(), stdout);
    parsed.exitStatus = kExitOk;
    return parsed;
  }
  const auto chosen = app_->get_subcommands();
  if (chosen.empty()) {
    std::fputs(app_->help().c_str(), stderr);
    parsed.outcome = Parsed::kUsageError;
    parsed.exitStatus = kExitUsage;
    return parsed;
  }
  for (const CommandSpec& spec : Commands())
    if (chosen[0]->get_name() == spec.name) parsed.command = &spec;
  parsed.outcome = Parsed::kRun;
  parsed.logLevel = LogLevel(*app_, *chosen[0]);
  parsed.args = CommandArgs(*chosen[0], *parsed.command);
  return parsed;
}

std::string CommandLine::Usage(const CommandSpec& command) const {
  return std::string("kestrune ") + command.usage;
}

}  // namespace kestrune::cli
