// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/win32/MutexProcessGuard.h"

#include <windows.h>

#include "Kestrune/platform/win32/WideText.h"

namespace kestrune {

MutexProcessGuard::MutexProcessGuard(const std::string& name) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, WideText(name).c_str());
  // Read at once: anything called in between may overwrite it.
  const DWORD error = GetLastError();
  mutex_ = mutex;
  // No handle at all counts as held, like an existing mutex.
  foundHeld_ = mutex == nullptr || error == ERROR_ALREADY_EXISTS;
}

MutexProcessGuard::~MutexProcessGuard() {
  if (mutex_) CloseHandle(static_cast<HANDLE>(mutex_));
}

}  // namespace kestrune
