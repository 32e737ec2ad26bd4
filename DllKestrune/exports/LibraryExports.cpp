// SPDX-License-Identifier: Apache-2.0
// Exports of the library frame: device selection, versions, the test message.
#include "DllKestrune/ClassicExports.h"
#include "DllKestrune/boundary/WideString.h"
#include "DllKestrune/exports/ExportSupport.h"

using namespace kestrune;

KST_CLASSIC(void) Select_Dev(std::int32_t device) {
  Shielded([&] { Started().selectedDevice.store(device, std::memory_order_relaxed); });
}

KST_CLASSIC(kst_bstr*) GetVerDll(kst_bstr* result) {
  Shielded([&] {
    Library& library = Started();
    const std::u16string& guard = library.LoadGuardMessage();
    StoreWide(result, guard.empty() ? u"ZQ-Dll-1402.09.27" : std::u16string_view(guard));
  });
  return result;
}

KST_CLASSIC(void) TestDll() {
  Shielded([] { ProcessLibrary().ShowMessage("Velkaran .co"); });
}
