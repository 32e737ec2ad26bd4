#pragma once
// The bundle of platform services a Library is built from. The exports use
// MakeNativePlatform(); tests assemble their own from fakes.

#include <memory>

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
};

// The services of the system the library was built for.
Platform MakeNativePlatform();

}  // namespace kestrune
