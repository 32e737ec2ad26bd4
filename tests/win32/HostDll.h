// SPDX-License-Identifier: Apache-2.0
#pragma once
// DllKestrune.dll as a host loads it: LoadLibrary, then every function by
// name through GetProcAddress. The suite's environment loads it once per
// process (before any working export, the virtual boxes are enabled and one
// box is plugged in) and keeps it loaded.
//
// Threads: the test's thread, except the message log, which the library
// writes from its own threads.

#include <windows.h>

#include <string>
#include <vector>

#include "DllKestrune/ClassicExports.h"

namespace kestrune::win32test {

inline constexpr const wchar_t* kDllName = L"DllKestrune.dll";
// The identity of the box plugged in by the environment, in slot 1.
inline constexpr const char* kBoxIdentity = "wine-box-1";

HMODULE Dll();
// The id kst_sim_plug gave the environment's box.
int Box();

// nullptr when the name is not exported.
void* ExportAddress(const char* name);

template <typename Function>
Function Export(const char* name) {
  return reinterpret_cast<Function>(ExportAddress(name));
}
// The export of the same name, typed as ClassicExports.h / kestrune.h declare it.
#define KST_EXPORT(name) ::kestrune::win32test::Export<decltype(&::name)>(#name)

// Texts the library delivered to the suite's message handler, oldest first.
std::vector<std::string> ShownMessages();
// The handler the suite installs, for tests that set it again.
void KST_CALL RecordMessage(const char* utf8, void* user);

// Takes events with GetNewAnswer until the queue is empty.
void DrainEvents();

// Waits, bounded (only against a hang), until done() holds.
template <typename Done>
bool Eventually(Done done) {
  const ULONGLONG until = GetTickCount64() + 30000;
  while (!done()) {
    if (GetTickCount64() > until) return false;
    Sleep(5);
  }
  return true;
}

// Runs this test program again as a child process with the given mode
// argument; returns its exit code, or -1 when it had to be killed after the
// hang limit.
int RunChild(const std::wstring& mode);

}  // namespace kestrune::win32test
