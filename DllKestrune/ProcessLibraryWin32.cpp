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
#include <windows.h>

#include <new>

#include "DllKestrune/PlatformFromEnvironment.h"
#include "DllKestrune/ProcessLibrary.h"

namespace kestrune {
namespace {

alignas(Library) unsigned char storage[sizeof(Library)];
Library* instance = nullptr;

}  // namespace

Library& ProcessLibrary() { return *instance; }

}  // namespace kestrune

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  using kestrune::instance;
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      try {
        instance = new (kestrune::storage) kestrune::Library(kestrune::PlatformFromEnvironment());
      } catch (...) {
        return FALSE;  // the load fails
      }
      return TRUE;
    case DLL_PROCESS_DETACH:
      if (instance && reserved == nullptr) instance->~Library();
      instance = nullptr;
      return TRUE;
    default:
      return TRUE;
  }
}
