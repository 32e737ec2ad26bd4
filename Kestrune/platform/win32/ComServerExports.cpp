// SPDX-License-Identifier: Apache-2.0
// The in-process COM server entry points that Windows hosts and tools expect
// of the DLL. The library registers no class and has no type library.
#include <windows.h>
#include <objbase.h>

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID, LPVOID* object) {
  if (object) *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

// No COM object ever lives.
HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_OK; }

HRESULT STDAPICALLTYPE DllRegisterServer() { return S_OK; }

HRESULT STDAPICALLTYPE DllUnregisterServer() { return S_OK; }

HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR) {
  return install ? DllRegisterServer() : DllUnregisterServer();
}

}  // extern "C"
