// SPDX-License-Identifier: Apache-2.0
#pragma once
// Every kestrune command: its words, its options and its help, the one
// definition the parser, the help and the completion are made from.

#include <span>
#include <vector>

#include "tools/kestrune/Commands.h"

namespace kestrune::cli {

struct OptionSpec {
  const char* name;       // without the leading --
  const char* valueName;  // nullptr for a flag
  const char* help;
  const char* choices = nullptr;  // the values it takes, space-separated; nullptr: any
};

// One action of a command that takes actions (calls backup, contacts import):
// `kestrune COMMAND ACTION --help` prints its usage, its help and the options
// named in options (space-separated, without --).
struct ActionSpec {
  const char* name;
  const char* usage;    // after "kestrune COMMAND "
  const char* help;
  const char* options;  // the command's options that this action takes
};

struct CommandSpec {
  const char* name;
  const char* summary;    // one line, for the list of commands
  int (*run)(const Args&);
  const char* usage;      // after "kestrune "
  const char* help;       // the command's own help
  const char* words;      // the words it takes, as help shows them; nullptr for none
  const char* wordsHelp;
  std::vector<OptionSpec> options;
  std::vector<ActionSpec> actions = {};
};

std::span<const CommandSpec> Commands();

}  // namespace kestrune::cli
