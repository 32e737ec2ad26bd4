// SPDX-License-Identifier: Apache-2.0
// The test program: GoogleTest, or, with --child=MODE as first argument, one of
// the child processes that the process tests start.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "tests/win32/HostDll.h"
#include "tests/win32/ImportSpy.h"

namespace kestrune::win32test {
namespace {

HMODULE dll = nullptr;
int box = 0;
std::mutex messagesMutex;
std::vector<std::string> messages;

HMODULE LoadOrDie() {
  HMODULE module = LoadLibraryW(kDllName);
  if (!module) {
    std::fprintf(stderr, "LoadLibrary(DllKestrune.dll) failed: %lu\n", GetLastError());
    std::exit(2);
  }
  return module;
}

class LoadedDll : public ::testing::Environment {
 public:
  void SetUp() override {
    dll = LoadOrDie();
    // Before the library starts: no thread of it may call free meanwhile.
    ASSERT_TRUE(InstallFreeSpies(dll));
    KST_EXPORT(kst_set_message_handler)(RecordMessage, nullptr);
    ASSERT_EQ(KST_EXPORT(kst_sim_enable)(), KST_OK);
    box = KST_EXPORT(kst_sim_plug)(kBoxIdentity);
    ASSERT_GT(box, 0);
    auto devCount = KST_EXPORT(Dev_Count);
    ASSERT_TRUE(Eventually([&] { return devCount() == 1; }));
    DrainEvents();
  }
};

// Child: the load guard as a second process sees it.
int ChildSeesLoadGuard() {
  dll = LoadOrDie();
  KST_EXPORT(kst_set_message_handler)(RecordMessage, nullptr);
  kst_bstr version = nullptr;
  KST_EXPORT(GetVerDll)(&version);
  const bool guarded = version && std::wcscmp(reinterpret_cast<wchar_t*>(version),
                                               L"DLL already loaded") == 0;
  SysFreeString(reinterpret_cast<BSTR>(version));
  const bool noEvent = KST_EXPORT(GetNewAnswer)(0) == 0;
  const std::vector<std::string> shown = ShownMessages();
  const bool told = shown.size() == 1 && shown[0] == "DLL already loaded";
  return guarded && noEvent && told ? 0 : 1;
}

// Child: FreeLibrary of a library that never started unloads it.
int ChildUnloadsFresh() {
  dll = LoadOrDie();
  if (!FreeLibrary(dll)) return 1;
  return GetModuleHandleW(kDllName) == nullptr ? 0 : 3;
}

// Child: FreeLibrary of a started library returns while its threads run, and
// the process then ends cleanly.
int ChildUnloadsStarted() {
  dll = LoadOrDie();
  KST_EXPORT(kst_set_message_handler)(RecordMessage, nullptr);
  if (KST_EXPORT(kst_sim_enable)() != KST_OK || KST_EXPORT(kst_sim_plug)("wine-box-2") <= 0)
    return 1;
  auto devCount = KST_EXPORT(Dev_Count);
  if (!Eventually([&] { return devCount() == 1; })) return 2;
  if (!FreeLibrary(dll)) return 3;
  // The worker still runs in the DLL, which stays loaded for it.
  Sleep(300);
  return GetModuleHandleW(kDllName) != nullptr ? 0 : 4;
}

}  // namespace

HMODULE Dll() { return dll; }
int Box() { return box; }

void* ExportAddress(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(dll, name));
}

std::vector<std::string> ShownMessages() {
  std::lock_guard lock(messagesMutex);
  return messages;
}

void KST_CALL RecordMessage(const char* utf8, void*) {
  std::lock_guard lock(messagesMutex);
  messages.emplace_back(utf8);
}

void DrainEvents() {
  auto next = KST_EXPORT(GetNewAnswer);
  while (next(0) != 0) {
  }
}

int RunChild(const std::wstring& mode) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --child=" + mode;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return -2;
  int code = -1;
  if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    code = static_cast<int>(exitCode);
  } else {
    TerminateProcess(process.hProcess, 99);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace kestrune::win32test

int main(int argc, char** argv) {
  using namespace kestrune::win32test;
  if (argc > 1 && std::strncmp(argv[1], "--child=", 8) == 0) {
    const char* mode = argv[1] + 8;
    if (std::strcmp(mode, "guard") == 0) return ChildSeesLoadGuard();
    if (std::strcmp(mode, "unload-fresh") == 0) return ChildUnloadsFresh();
    if (std::strcmp(mode, "unload-started") == 0) return ChildUnloadsStarted();
    return 100;
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new LoadedDll);
  return RUN_ALL_TESTS();
}
