// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/win32/WorkingSet.h"

#include <windows.h>

namespace kestrune {

void TrimWorkingSet() {
  HANDLE process = OpenProcess(PROCESS_SET_QUOTA, FALSE, GetCurrentProcessId());
  if (!process) return;
  SetProcessWorkingSetSize(process, static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
  CloseHandle(process);
}

void PinOwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&PinOwnModule), &module);
}

}  // namespace kestrune
