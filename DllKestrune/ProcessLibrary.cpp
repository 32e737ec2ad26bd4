// SPDX-License-Identifier: Apache-2.0
#include "DllKestrune/ProcessLibrary.h"

#include "DllKestrune/PlatformFromEnvironment.h"

// A host program that defines this symbol in its executable (and exports it
// to the dynamic symbol table) has the library made at its first use instead
// of at load, so a run that uses nothing but kst_version never takes the load
// guard. Its value is not read; jemalloc's malloc_conf is asked for the same
// way.
extern "C" __attribute__((weak)) const int kst_made_at_first_use;

namespace kestrune {
namespace {

Library& Instance() {
  static Library instance(PlatformFromEnvironment());
  return instance;
}

// Made at load unless the host asked otherwise, so the load guard is taken
// then, whether or not the host ever calls a working export.
[[maybe_unused]] const bool madeAtLoad = &kst_made_at_first_use == nullptr && (Instance(), true);

}  // namespace

Library& ProcessLibrary() { return Instance(); }

}  // namespace kestrune
