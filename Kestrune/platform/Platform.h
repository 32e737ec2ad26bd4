// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bundle of platform services a Library is built from. The exports use
// MakeNativePlatform(); tests assemble their own from fakes.

#include <functional>
#include <memory>
#include <string>

#include "Kestrune/platform/Clock.h"
#include "Kestrune/platform/CodePage.h"
#include "Kestrune/platform/HidBackend.h"
#include "Kestrune/platform/Notifier.h"
#include "Kestrune/platform/ProcessGuard.h"

namespace kestrune {

// The machine-wide name of the load guard.
inline constexpr const char* kLoadGuardName = "Global\\MyUniqueMutexNameForDll";

struct Platform {
  std::unique_ptr<HidBackend> hid;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<ProcessGuard> guard;
  std::unique_ptr<CodePage> codePage;
  // A scenario file for virtual boxes to play in place of USB boxes (a host
  // developer's choice, through KESTRUNE_SIMULATOR); empty for none.
  std::string scenarioFile;

  // Both may be empty: nothing to do.
  // Run once, on the starting host thread, before the library starts its
  // threads. Where those threads cannot be stopped when the library's code is
  // unloaded (a Windows DLL detaches under the loader lock, where joining a
  // thread deadlocks), this keeps the code loaded until the process ends.
  std::function<void()> holdCodeLoaded;
  // Run by the poll worker after every discovery pass.
  std::function<void()> trimWorkingSet;
};

// The services of the system the library was built for, with the load guard
// under guardName.
Platform MakeNativePlatform(const std::string& guardName);

}  // namespace kestrune
