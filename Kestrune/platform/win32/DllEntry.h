// SPDX-License-Identifier: Apache-2.0
#pragma once
// DllMain of DllKestrune.dll (DllEntry.cpp), which Windows calls under the
// loader lock as it loads and unloads the DLL. The library's frame gives what
// is done then.

namespace kestrune::win32 {

// At load: makes the process's library; false fails the load.
bool AttachProcessLibrary();
// At unload: by FreeLibrary, or as the process ends (the system has then
// ended every other thread already).
void DetachProcessLibrary(bool processEnding);

}  // namespace kestrune::win32
