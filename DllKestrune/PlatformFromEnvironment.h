// SPDX-License-Identifier: Apache-2.0
#pragma once
// The process library's platform: the native services, and the two settings
// that come from the environment, for people rather than hosts:
// - KESTRUNE_SIMULATOR=<file>: a host developer without a box names a scenario
//   for virtual boxes to play;
// - KESTRUNE_LOAD_GUARD=<name>: test runs that go on side by side on one
//   machine give the load guard names of their own, so they do not see each
//   other as "already loaded".

#include "Kestrune/platform/Platform.h"

namespace kestrune {

Platform PlatformFromEnvironment();

}  // namespace kestrune
