// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/Platform.h"
#include "Kestrune/platform/win32/AnsiCodePage.h"
#include "Kestrune/platform/win32/MessageBoxNotifier.h"
#include "Kestrune/platform/win32/MutexProcessGuard.h"
#include "Kestrune/platform/win32/SetupApiHidBackend.h"
#include "Kestrune/platform/win32/TickClock.h"
#include "Kestrune/platform/win32/WorkingSet.h"

namespace kestrune {

Platform MakeNativePlatform(const std::string& guardName) {
  Platform platform;
  platform.hid = std::make_unique<SetupApiHidBackend>();
  platform.clock = std::make_unique<TickClock>();
  platform.notifier = std::make_unique<MessageBoxNotifier>();
  platform.guard = std::make_unique<MutexProcessGuard>(guardName);
  platform.codePage = MakeAnsiCodePage();
  // The worker and the relay's threads cannot be joined when the DLL detaches
  // (under the loader lock), so once they run the DLL stays until the process
  // ends.
  platform.holdCodeLoaded = PinOwnModule;
  platform.trimWorkingSet = TrimWorkingSet;
  return platform;
}

}  // namespace kestrune
