// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/win32/DllEntry.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return kestrune::win32::AttachProcessLibrary() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      // reserved is null for FreeLibrary, not null at process end.
      kestrune::win32::DetachProcessLibrary(reserved != nullptr);
      return TRUE;
    default:
      return TRUE;
  }
}
