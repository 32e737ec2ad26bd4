// SPDX-License-Identifier: Apache-2.0
#pragma once
// DllKestrune.dll's classic exports called as a 32-bit Windows host calls
// them: stdcall, through addresses from GetProcAddress, with the stack
// pointer checked after every call (tests/win32/StdcallProbe.h). A missing
// export or a callee that pops the wrong number of bytes is a GoogleTest
// failure of the calling test.
//
// Threads: the test's thread.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/win32/StdcallProbe.h"

namespace kestrune::dllkernel {

using win32test::Slot;

// LoadLibrary from the program's folder; false when it fails.
bool LoadDll();

// EAX of the export's return.
std::uint32_t Call(const char* name, const std::vector<std::uint32_t>& args = {});

// The next event code GetNewAnswer reports, waiting for one (bounded only
// against a hang: the guest runs under emulation), or 0.
int NextAnswer();
// GetNewAnswer once.
int AnswerNow();

// A WideString result export (GetFirmware_Ver, Get_Line_NO, ...), read and
// freed.
std::wstring WideResult(const char* name);

}  // namespace kestrune::dllkernel
