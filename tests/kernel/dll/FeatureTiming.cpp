// SPDX-License-Identifier: Apache-2.0
#include "tests/kernel/dll/FeatureTiming.h"

// clang-format off
#include <windows.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}
// clang-format on

#include <algorithm>
#include <vector>

namespace kestrune::dllkernel {
namespace {

// The device path of the first box listed, or empty.
std::string FindBox() {
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  HDEVINFO set =
      SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return {};
  std::string found;
  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof interfaceData;
  for (DWORD i = 0;
       found.empty() && SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, i, &interfaceData);
       ++i) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &size, nullptr);
    std::vector<char> buffer(std::max<DWORD>(size, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof *detail;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, size, nullptr, nullptr))
      continue;
    HANDLE handle =
        CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (HidD_GetAttributes(handle, &attributes) && attributes.VendorID == 0x16D0 &&
        attributes.ProductID == 0x0D25)
      found = detail->DevicePath;
    CloseHandle(handle);
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

}  // namespace

FeatureTiming TimeFeatureReads(int reads) {
  FeatureTiming timing;
  const std::string path = FindBox();
  if (path.empty()) {
    timing.error = "SetupAPI lists no box";
    return timing;
  }
  HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    timing.error = "cannot open " + path;
    return timing;
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> us;
  for (int i = 0; i < reads; ++i) {
    unsigned char report[9] = {0};
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    const bool read = HidD_GetFeature(handle, report, sizeof report);
    QueryPerformanceCounter(&end);
    if (!read) {
      timing.error = "HidD_GetFeature failed: " + std::to_string(GetLastError());
      break;
    }
    us.push_back(1e6 * static_cast<double>(end.QuadPart - start.QuadPart) /
                 static_cast<double>(frequency.QuadPart));
  }
  CloseHandle(handle);
  if (timing.error.empty()) {
    double sum = 0;
    for (double u : us) sum += u;
    timing.meanUs = sum / static_cast<double>(us.size());
    std::sort(us.begin(), us.end());
    timing.medianUs = us[us.size() / 2];
    timing.minUs = us.front();
    timing.maxUs = us.back();
  }
  return timing;
}

}  // namespace kestrune::dllkernel
