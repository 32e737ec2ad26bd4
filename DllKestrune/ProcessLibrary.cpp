// SPDX-License-Identifier: Apache-2.0
#include "DllKestrune/ProcessLibrary.h"

#include "DllKestrune/PlatformFromEnvironment.h"

namespace kestrune {
namespace {

// Constructed at load, so the load guard is taken then, whether or not the
// host ever calls a working export.
Library instance(PlatformFromEnvironment());

}  // namespace

Library& ProcessLibrary() { return instance; }

}  // namespace kestrune
