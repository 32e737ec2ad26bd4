// SPDX-License-Identifier: Apache-2.0
#include "DllKestrune/PlatformFromEnvironment.h"

#include <cstdlib>

namespace kestrune {

Platform PlatformFromEnvironment() {
  const char* guardName = std::getenv("KESTRUNE_LOAD_GUARD");
  Platform platform = MakeNativePlatform(guardName && *guardName ? guardName : kLoadGuardName);
  if (const char* file = std::getenv("KESTRUNE_SIMULATOR")) platform.scenarioFile = file;
  return platform;
}

}  // namespace kestrune
