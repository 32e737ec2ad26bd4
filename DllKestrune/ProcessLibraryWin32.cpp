// SPDX-License-Identifier: Apache-2.0
// The process-wide Library of DllKestrune.dll, made and destroyed in DllMain.
//
// The detach runs under the loader lock, where a thread of the library cannot
// end (its own detach notification waits for the same lock), so joining one
// there deadlocks. Hence:
// - once started, the library pins the DLL (Platform::holdCodeLoaded), so a
//   host's FreeLibrary never detaches it while its threads run;
// - a detach by FreeLibrary therefore finds no thread and destroys the Library
//   in full;
// - at process end the system has already ended every other thread, so nothing
//   is destroyed: the system reclaims memory, sockets and handles, and the
//   load guard's mutex handle with them.
#include <new>

#include "DllKestrune/PlatformFromEnvironment.h"
#include "DllKestrune/ProcessLibrary.h"
#include "Kestrune/platform/win32/DllEntry.h"

namespace kestrune {
namespace {

alignas(Library) unsigned char storage[sizeof(Library)];
Library* instance = nullptr;

}  // namespace

Library& ProcessLibrary() { return *instance; }

namespace win32 {

bool AttachProcessLibrary() {
  try {
    instance = new (storage) Library(PlatformFromEnvironment());
  } catch (...) {
    return false;
  }
  return true;
}

void DetachProcessLibrary(bool processEnding) {
  if (instance && !processEnding) instance->~Library();
  instance = nullptr;
}

}  // namespace win32
}  // namespace kestrune
