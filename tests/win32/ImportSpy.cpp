// SPDX-License-Identifier: Apache-2.0
#include "tests/win32/ImportSpy.h"

#include <cstring>

namespace kestrune::win32test {
namespace {

FreeSpy sysFreeStringSpy;
FreeSpy crtFreeSpy;
void(WINAPI* realSysFreeString)(BSTR) = nullptr;
void(__cdecl* realFree)(void*) = nullptr;

void WINAPI SpySysFreeString(BSTR text) {
  sysFreeStringSpy.Seen(text);
  realSysFreeString(text);
}

void __cdecl SpyFree(void* block) {
  crtFreeSpy.Seen(block);
  realFree(block);
}

// Replaces module's import of dll!function by replacement; returns the
// function it called before, or nullptr when there is no such import.
void* ReplaceImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD protection;
      VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &protection);
      void* previous = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof(void*), protection, &protection);
      return previous;
    }
  }
  return nullptr;
}

}  // namespace

bool InstallFreeSpies(HMODULE module) {
  realSysFreeString = reinterpret_cast<void(WINAPI*)(BSTR)>(ReplaceImport(
      module, "oleaut32.dll", "SysFreeString", reinterpret_cast<void*>(&SpySysFreeString)));
  realFree = reinterpret_cast<void(__cdecl*)(void*)>(
      ReplaceImport(module, "msvcrt.dll", "free", reinterpret_cast<void*>(&SpyFree)));
  return realSysFreeString && realFree;
}

FreeSpy& SysFreeStringSpy() { return sysFreeStringSpy; }
FreeSpy& CrtFreeSpy() { return crtFreeSpy; }

}  // namespace kestrune::win32test
