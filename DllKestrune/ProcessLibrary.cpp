#include "DllKestrune/ProcessLibrary.h"

#include <cstdlib>

namespace kestrune {
namespace {

// Two settings come from the environment, for people rather than hosts: a
// host developer without a box names a scenario for virtual boxes to play, and
// test runs that go on side by side on one machine give the load guard names
// of their own, so they do not see each other as "already loaded".
Platform PlatformFromEnvironment() {
  const char* guardName = std::getenv("KESTRUNE_LOAD_GUARD");
  Platform platform = MakeNativePlatform(guardName && *guardName ? guardName : kLoadGuardName);
  if (const char* file = std::getenv("KESTRUNE_SIMULATOR")) platform.scenarioFile = file;
  return platform;
}

// Constructed at load, so the load guard is taken then, whether or not the
// host ever calls a working export.
Library instance(PlatformFromEnvironment());

}  // namespace

Library& ProcessLibrary() { return instance; }

}  // namespace kestrune
