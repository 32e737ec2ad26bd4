// SPDX-License-Identifier: Apache-2.0
// The modern API of the boxes: listing, selection and the commands, with error
// codes where the classic exports answer "Not Found", 0 or false.
#include <algorithm>
#include <cstring>
#include <string>

#include "DllKestrune/exports/ExportSupport.h"
#include "Kestrune/device/DeviceCommands.h"
#include "Kestrune/platform/TextEncoding.h"
#include <kestrune/kestrune.h>

using namespace kestrune;

namespace {

// NUL-terminated into out; false when it does not fit.
bool CopyText(const std::string& text, char* out, std::size_t cap) {
  if (text.size() + 1 > cap) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

template <std::size_t N>
void CopyCut(const std::string& text, char (&out)[N]) {
  const std::size_t length = std::min(text.size(), N - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

DeviceLink& Devices() { return Started().Devices(); }

int Confirmed(bool replied) { return replied ? KST_OK : KST_ETIMEDOUT; }

}  // namespace

extern "C" {

KST_API int KST_CALL kst_devices(kst_device* out, size_t cap) {
  if (!out && cap > 0) return KST_EINVAL;
  return Shielded([&]() -> int {
    auto boxes = Devices().AttachedBoxes();
    for (std::size_t i = 0; i < boxes.size() && i < cap; ++i) {
      out[i] = kst_device{};
      out[i].number = boxes[i].device;
      CopyCut(boxes[i].identity, out[i].identity);
    }
    return static_cast<int>(boxes.size());
  }, 0);
}

KST_API int KST_CALL kst_boxes_attached(void) {
  return Shielded([]() -> int {
    HidBackend::Enumeration listed = ProcessLibrary().Hid().Enumerate();
    if (!listed.interfaces) return 0;
    return static_cast<int>(std::count_if(
        listed.interfaces->begin(), listed.interfaces->end(), [](const HidInterface& found) {
          return found.vendorId == DeviceLink::kBoxVendorId &&
                 found.productId == DeviceLink::kBoxProductId;
        }));
  }, 0);
}

KST_API int KST_CALL kst_select(int device) {
  if (device < 1 || device > 100) return KST_EINVAL;
  return Shielded([&]() -> int {
    Started().selectedDevice.store(device, std::memory_order_relaxed);
    return KST_OK;
  }, KST_EINVAL);
}

KST_API int KST_CALL kst_firmware(kst_firmware_info* out) {
  if (!out) return KST_EINVAL;
  return Shielded([&]() -> int {
    DeviceLink& link = Devices();
    // The texts are read in the same session, before another command changes them.
    auto session = link.BeginCommand();
    if (!QueryFirmware(link)) return KST_ETIMEDOUT;
    *out = kst_firmware_info{};
    CopyCut(Utf16ToUtf8(link.Identity().Serial()), out->serial);
    CopyCut(Utf16ToUtf8(link.Identity().Line()), out->line);
    CopyCut(Utf16ToUtf8(link.Identity().Version()), out->version);
    return KST_OK;
  }, KST_ETIMEDOUT);
}

KST_API int KST_CALL kst_line_status(char* out, size_t cap) {
  if (!out) return KST_EINVAL;
  return Shielded([&]() -> int {
    auto status = QueryLineStatus(Devices());
    if (!status) return KST_ETIMEDOUT;
    return CopyText(Utf16ToUtf8(*status), out, cap) ? KST_OK : KST_ENOSPC;
  }, KST_ETIMEDOUT);
}

KST_API int KST_CALL kst_device_number(void) {
  return Shielded([]() -> int { return QueryDeviceNumber(Devices()).value_or(KST_ETIMEDOUT); },
                  KST_ETIMEDOUT);
}

KST_API int KST_CALL kst_set_device_number(int number) {
  if (number < 0 || number > 255) return KST_EINVAL;
  return Shielded([&] { return Confirmed(WriteDeviceNumber(Devices(), number)); }, KST_ETIMEDOUT);
}

KST_API int KST_CALL kst_factory_default(void) {
  return Shielded([] { return Confirmed(RestoreFactoryDefault(Devices())); }, KST_ETIMEDOUT);
}

KST_API int KST_CALL kst_settings_get(unsigned char* out, size_t cap) {
  if (!out && cap > 0) return KST_EINVAL;
  return Shielded([&]() -> int {
    auto settings = ReadSettings(Devices());
    if (!settings) return KST_ETIMEDOUT;
    if (settings->size() > cap) return KST_ENOSPC;
    std::copy(settings->begin(), settings->end(), out);
    return static_cast<int>(settings->size());
  }, KST_ETIMEDOUT);
}

KST_API int KST_CALL kst_settings_set(const unsigned char* data, size_t len, int defaults) {
  // No bytes would write a block of zeros the host never gave.
  if (!data || len == 0) return KST_EINVAL;
  return Shielded([&]() -> int {
    std::span<const std::uint8_t> settings(data, len);
    SettingsWrite written = defaults ? WriteDefaultSettings(Devices(), settings)
                                     : WriteSettings(Devices(), settings);
    switch (written) {
      case SettingsWrite::kWritten: return KST_OK;
      case SettingsWrite::kRefused: return KST_EREFUSED;
      case SettingsWrite::kNoReply: break;
    }
    return KST_ETIMEDOUT;
  }, KST_ETIMEDOUT);
}

KST_API int KST_CALL kst_relay_send(const char* host, int port) {
  if (!host || port < 0 || port > 65535) return KST_EINVAL;
  return Shielded([&]() -> int {
    Relay& relay = Started().RelayLink();
    auto to = static_cast<std::uint16_t>(port ? port : relay.relayPort.load());
    return relay.DeliverCurrentEvent(host, to) ? KST_OK : KST_EUNREACHABLE;
  }, KST_EUNREACHABLE);
}

}  // extern "C"
