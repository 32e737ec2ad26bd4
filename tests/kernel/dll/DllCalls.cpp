// SPDX-License-Identifier: Apache-2.0
#include "tests/kernel/dll/DllCalls.h"

#include <gtest/gtest.h>
#include <kestrune/kestrune.h>
#include <oleauto.h>

#include <cstdio>

namespace kestrune::dllkernel {
namespace {

HMODULE dll = nullptr;

// Without a handler of the host's, the library shows its messages in modal
// boxes, which nobody would close here.
void KST_CALL PrintMessage(const char* utf8, void*) {
  std::fprintf(stderr, "library message: %s\n", utf8);
}

}  // namespace

bool LoadDll() {
  dll = LoadLibraryW(L"DllKestrune.dll");
  if (!dll) return false;
  Call("kst_set_message_handler", {Slot(reinterpret_cast<void*>(&PrintMessage)), 0});
  return true;
}

std::uint32_t Call(const char* name, const std::vector<std::uint32_t>& args) {
  const void* function = reinterpret_cast<const void*>(GetProcAddress(dll, name));
  EXPECT_NE(function, nullptr) << name << " is not exported";
  if (!function) return 0;
  const win32test::ProbedCall call = win32test::CallStdcall(function, args);
  EXPECT_EQ(call.stackDelta, 0) << name << " left the stack pointer moved";
  return call.eax;
}

int AnswerNow() { return static_cast<std::int16_t>(Call("GetNewAnswer", {0})); }

int NextAnswer() {
  const ULONGLONG until = GetTickCount64() + 60000;
  while (GetTickCount64() < until) {
    if (const int code = AnswerNow()) return code;
    Sleep(2);
  }
  return 0;
}

std::wstring WideResult(const char* name) {
  BSTR text = nullptr;
  const std::uint32_t returned = Call(name, {Slot(&text)});
  EXPECT_EQ(returned, Slot(&text)) << name << " returns its result variable's address";
  std::wstring read = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
  SysFreeString(text);
  return read;
}

}  // namespace kestrune::dllkernel
