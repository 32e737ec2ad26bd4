// SPDX-License-Identifier: Apache-2.0
// Exports of the device link: the box count and the device commands, run on
// the selected box from the host's calling thread.
#include <string>

#include "DllKestrune/ClassicExports.h"
#include "DllKestrune/boundary/AnsiString.h"
#include "DllKestrune/boundary/WideString.h"
#include "DllKestrune/exports/ExportSupport.h"
#include "Kestrune/device/DeviceCommands.h"

using namespace kestrune;

namespace {

// What a command without a usable reply gives.
constexpr std::u16string_view kNotFound = u"Not Found";

// The text exports that look at the load guard return its text instead of
// doing their work: no command is sent and no stored text is read.
template <typename Work>
kst_bstr* GuardedText(kst_bstr* result, Work&& work) {
  Shielded([&] {
    Library& library = Started();
    const std::u16string& guard = library.LoadGuardMessage();
    StoreWide(result, guard.empty() ? work(library) : guard);
  });
  return result;
}

}  // namespace

KST_CLASSIC(std::int32_t) Dev_Count() {
  return Shielded([] { return Started().Devices().DeviceCount(); });
}

KST_CLASSIC(kst_bstr*) GetFirmware_Ver(kst_bstr* result) {
  return GuardedText(result, [](Library& library) {
    return QueryFirmware(library.Devices()).value_or(std::u16string(kNotFound));
  });
}

KST_CLASSIC(kst_bstr*) GetVerDevice(kst_bstr* result) {
  return GuardedText(result,
                     [](Library& library) { return library.Devices().Identity().Version(); });
}

KST_CLASSIC(kst_bstr*) Get_Line_NO(kst_bstr* result) {
  return GuardedText(result, [](Library& library) { return library.Devices().Identity().Line(); });
}

KST_CLASSIC(kst_bstr*) GetLineStatus(kst_bstr* result) {
  return GuardedText(result, [](Library& library) {
    return QueryLineStatus(library.Devices()).value_or(std::u16string(kNotFound));
  });
}

KST_CLASSIC(std::int32_t) GetDeviceNumber() {
  return Shielded([] { return QueryDeviceNumber(Started().Devices()).value_or(0); });
}

KST_CLASSIC(std::uint8_t) SetDeviceNumber(std::int32_t number) {
  return Shielded([&]() -> std::uint8_t { return WriteDeviceNumber(Started().Devices(), number); });
}

KST_CLASSIC(std::uint8_t) Default_Factory() {
  return Shielded([]() -> std::uint8_t { return RestoreFactoryDefault(Started().Devices()); });
}

KST_CLASSIC(char**) Get_Setting(char** result) {
  Shielded([&] {
    Library& library = Started();
    const Bytes settings =
        ReadSettings(library.Devices()).value_or(Bytes(kNotFound.begin(), kNotFound.end()));
    library.AnsiResultBlocks().Store(result, settings, library.Codes().Number());
  });
  return result;
}

KST_CLASSIC(std::uint8_t) Set_Setting(const char* data) {
  return Shielded([&]() -> std::uint8_t {
    Library& library = Started();
    return WriteSettings(library.Devices(), ReadAnsi(data)) == SettingsWrite::kWritten;
  });
}

KST_CLASSIC(std::uint8_t) SetDefaultSetting(const char* data) {
  return Shielded([&]() -> std::uint8_t {
    Library& library = Started();
    return WriteDefaultSettings(library.Devices(), ReadAnsi(data)) == SettingsWrite::kWritten;
  });
}
