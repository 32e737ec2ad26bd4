// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/Platform.h"
#include "Kestrune/platform/hidapi/HidapiBackend.h"
#include "Kestrune/platform/posix/FlockProcessGuard.h"
#include "Kestrune/platform/posix/StderrNotifier.h"

namespace kestrune {

Platform MakeNativePlatform(const std::string& guardName) {
  Platform platform;
  platform.hid = std::make_unique<HidapiBackend>();
  platform.clock = std::make_unique<SteadyClock>();
  platform.notifier = std::make_unique<StderrNotifier>();
  platform.guard = std::make_unique<FlockProcessGuard>(guardName);
  platform.codePage = std::make_unique<Latin1CodePage>();
  return platform;
}

}  // namespace kestrune
