// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the CLI's exit status says, for scripts.

namespace kestrune::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,     // the box refused, a peer could not be reached, ...
  kExitUsage = 2,      // a bad command or argument
  kExitNoBox = 3,      // no caller-ID box is attached
  kExitTimedOut = 4,   // the box did not answer in time
};

}  // namespace kestrune::cli
