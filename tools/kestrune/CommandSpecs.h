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
};

std::span<const CommandSpec> Commands();

}  // namespace kestrune::cli
