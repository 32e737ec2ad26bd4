// SPDX-License-Identifier: Apache-2.0
// kestrune: live events and tools for USB caller-ID boxes.
#include <cstdio>
#include <cstring>

#include <kestrune/kestrune.h>
#include "calls/TerminalText.h"
#include "logging/Log.h"
#include "tools/kestrune/Arguments.h"
#include "tools/kestrune/CommandLine.h"
#include "tools/kestrune/CommandTable.h"
#include "tools/kestrune/ExitCodes.h"

using namespace kestrune::cli;

// The library is made at its first use, not at load (see ProcessLibrary.cpp):
// `kestrune version` and --help use none of it, so they never take the load
// guard a starting service would then find held.
extern "C" __attribute__((visibility("default"))) const int kst_made_at_first_use = 1;

int main(int argc, char** argv) {
  kestrune::logging::SetForm(kestrune::logging::FormOfStderr());
  CommandLine commandLine;
  const CommandLine::Parsed parsed = commandLine.Parse(argc, argv);
  if (parsed.outcome != CommandLine::Parsed::kRun) return parsed.exitStatus;
  const CommandSpec& command = *parsed.command;
  if (parsed.logLevel) kestrune::logging::SetThreshold(*kestrune::logging::ParseLevel(*parsed.logLevel));
  // The library listens for relayed events only when asked to: relay listen
  // starts the listener itself. This first use makes the library, taking the
  // load guard; version uses only kst_version, so it never does.
  if (std::strcmp(command.name, "version") != 0) kst_relay_listener_off();
  try {
    return command.run(parsed.args);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "kestrune %s: %s\nusage: %s\n", command.name,
                 kestrune::calls::TerminalText(error.message).c_str(), commandLine.Usage(command).c_str());
    return kExitUsage;
  }
}
