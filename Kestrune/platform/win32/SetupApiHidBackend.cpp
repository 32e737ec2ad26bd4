// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/win32/SetupApiHidBackend.h"

// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>
// mingw-w64's hidsdi.h declares its functions without C linkage.
extern "C" {
#include <hidsdi.h>
}
// clang-format on

#include <cstring>

namespace kestrune {
namespace {

// Interface-detail buffer: SP_DEVICE_INTERFACE_DETAIL_DATA_A (a 32-bit cbSize,
// then the NUL-terminated path), with room for any detail below the size limit.
union DetailBuffer {
  SP_DEVICE_INTERFACE_DETAIL_DATA_A detail;
  char bytes[401];
};

HANDLE AsHandle(HidHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The parent's instance ID, or the interface's own device node's where the
// parent cannot be had: Wine's configuration manager answers CM_Get_Parent
// with CR_NO_SUCH_DEVNODE and a 0 that names some other device of the
// process, which would give every box one identity.
std::string BoxInstanceId(DEVINST devInst) {
  DEVINST parent = 0;
  const DEVINST node = CM_Get_Parent(&parent, devInst, 0) == CR_SUCCESS ? parent : devInst;
  char id[401] = {};
  // Room for 300 bytes; a failed call leaves the text empty.
  if (CM_Get_Device_IDA(node, id, 300, 0) != CR_SUCCESS) return {};
  id[300] = '\0';
  return id;
}

}  // namespace

HidBackend::Enumeration SetupApiHidBackend::Enumerate() {
  Enumeration result;
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  HDEVINFO set = SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    result.errorNumber = GetLastError();
    return result;
  }
  std::vector<HidInterface> interfaces;
  for (DWORD index = 0; index < kMaxInterfaces; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &interfaceData)) break;

    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &size, nullptr);
    if (size == 0) continue;
    if (size >= kMaxDetailSize) {
      result.notices.push_back(std::to_string(size));
      continue;
    }
    DetailBuffer buffer{};
    buffer.detail.cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA deviceInfo{};
    deviceInfo.cbSize = sizeof deviceInfo;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, &buffer.detail, size, &size,
                                          &deviceInfo))
      continue;

    HidInterface found;
    found.path = buffer.detail.DevicePath;
    found.identity = BoxInstanceId(deviceInfo.DevInst);
    HidHandle handle = Open(found.path);
    if (handle == 0) continue;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    const bool known = HidD_GetAttributes(AsHandle(handle), &attributes);
    Close(handle);
    // Attributes that could not be read say nothing: not a box.
    if (!known) continue;
    found.vendorId = attributes.VendorID;
    found.productId = attributes.ProductID;
    interfaces.push_back(std::move(found));
  }
  SetupDiDestroyDeviceInfoList(set);
  result.interfaces = std::move(interfaces);
  return result;
}

HidHandle SetupApiHidBackend::Open(const std::string& path) {
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  return reinterpret_cast<HidHandle>(handle);
}

void SetupApiHidBackend::Close(HidHandle handle) {
  if (handle != 0) CloseHandle(AsHandle(handle));
}

bool SetupApiHidBackend::GetFeature(HidHandle handle, std::uint8_t report[kFeatureReportSize]) {
  // Byte 0 names the report to fetch: report ID 0.
  std::memset(report, 0, kFeatureReportSize);
  return HidD_GetFeature(AsHandle(handle), report, kFeatureReportSize);
}

bool SetupApiHidBackend::SetFeature(HidHandle handle,
                                    const std::uint8_t report[kFeatureReportSize]) {
  // HidD_SetFeature takes a non-const buffer but only reads it.
  std::uint8_t copy[kFeatureReportSize];
  std::memcpy(copy, report, kFeatureReportSize);
  return HidD_SetFeature(AsHandle(handle), copy, kFeatureReportSize);
}

}  // namespace kestrune
