// SPDX-License-Identifier: Apache-2.0
#include "tools/kestrune/BashCompletion.h"

namespace kestrune::cli {

namespace {
constexpr const char* kLogLevelNames = "error warning info debug";
}  // namespace

std::string BashCompletion(std::span<const CommandSpec> commands) {
  std::string names;
  std::string cases;
  for (const CommandSpec& command : commands) {
    names += std::string(names.empty() ? "" : " ") + command.name;
    std::string options = "--help --log-level";
    std::string valued;
    std::string choices;
    for (const OptionSpec& option : command.options) {
      options += std::string(" --") + option.name;
      if (option.choices)
        choices += std::string("        --") + option.name + ") COMPREPLY=($(compgen -W '" + option.choices +
                   "' -- \"$cur\")); return ;;\n";
      else if (option.valueName)
        valued += std::string(valued.empty() ? "" : "|") + "--" + option.name;
    }
    cases += std::string("    ") + command.name + ")\n";
    // After an option that takes a value, the value is one of its choices,
    // else a file or free text; a log level is one of the four.
    cases += "      [[ $prev == --log-level ]] && { COMPREPLY=($(compgen -W '" + std::string(kLogLevelNames) +
             "' -- \"$cur\")); return; }\n";
    if (!choices.empty()) cases += "      case $prev in\n" + choices + "      esac\n";
    // The first word after a command with actions is one of them.
    if (!command.actions.empty()) {
      std::string names;
      for (const ActionSpec& action : command.actions) names += std::string(names.empty() ? "" : " ") + action.name;
      cases += "      ((COMP_CWORD == 2)) && [[ $cur != -* ]] && { COMPREPLY=($(compgen -W '" + names +
               "' -- \"$cur\")); return; }\n";
    }
    if (!valued.empty())
      cases += "      case $prev in " + valued + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;; esac\n";
    cases += "      COMPREPLY=($(compgen -W '" + options + "' -- \"$cur\"))\n";
    if (command.words) cases += "      [[ $cur == -* ]] || COMPREPLY+=($(compgen -f -- \"$cur\"))\n";
    cases += "      ;;\n";
  }
  return "# bash completion for kestrune, made by `kestrune --bash-completion`\n"
         "_kestrune() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  if ((COMP_CWORD == 1)); then\n"
         "    COMPREPLY=($(compgen -W '" + names + " help --help --version --log-level' -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  case ${COMP_WORDS[1]} in\n" + cases +
         "    help) COMPREPLY=($(compgen -W '" + names + "' -- \"$cur\")) ;;\n"
         "  esac\n"
         "}\n"
         "complete -F _kestrune kestrune\n";
}

}  // namespace kestrune::cli
