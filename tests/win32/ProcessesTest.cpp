// SPDX-License-Identifier: Apache-2.0
// What happens across processes: the machine-wide load guard, and unloading
// with FreeLibrary. Each case runs this program again as a child process.
#include <gtest/gtest.h>

#include "tests/win32/HostDll.h"

namespace kestrune::win32test {
namespace {

TEST(LoadGuard, ASecondProcessIsToldTheDllIsAlreadyLoaded) {
  // This process holds the DLL; the child's GetVerDll, GetNewAnswer and
  // message handler are checked in the child.
  EXPECT_EQ(RunChild(L"guard"), 0);
}

TEST(LoadGuard, TheFirstProcessWorksAsUsual) {
  kst_bstr version = nullptr;
  KST_EXPORT(GetVerDll)(&version);
  EXPECT_STREQ(reinterpret_cast<wchar_t*>(version), L"ZQ-Dll-1402.09.27");
  SysFreeString(reinterpret_cast<BSTR>(version));
}

struct UnloadCase {
  const char* name;
  const wchar_t* mode;
};
class Unload : public ::testing::TestWithParam<UnloadCase> {};

// The child returns 0 when FreeLibrary returned and the DLL is unloaded (never
// started) or stays for its running threads (started); -1 means it hung.
TEST_P(Unload, FreeLibraryReturnsAndTheProcessEndsCleanly) {
  EXPECT_EQ(RunChild(GetParam().mode), 0);
}

INSTANTIATE_TEST_SUITE_P(FreeLibrary, Unload,
                         ::testing::Values(UnloadCase{"NeverStarted", L"unload-fresh"},
                                           UnloadCase{"Started", L"unload-started"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrune::win32test
