// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/win32/MessageBoxNotifier.h"

#include <windows.h>

#include "Kestrune/platform/win32/WideText.h"

namespace kestrune {

void MessageBoxNotifier::Show(std::string_view utf8) {
  // No owner window: the box is task-modal, so the calling thread's windows
  // stay disabled until it is closed.
  MessageBoxW(nullptr, WideText(utf8).c_str(), L"DllKestrune",
              MB_OK | MB_TASKMODAL | MB_SETFOREGROUND);
}

}  // namespace kestrune
