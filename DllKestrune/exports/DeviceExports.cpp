// Exports of the device link: the box count and the device commands.
//
// Until the device link is built no box is ever attached, so every command
// answers as it does for a box that never replies.
#include "DllKestrune/ClassicExports.h"
#include "DllKestrune/boundary/WideString.h"
#include "DllKestrune/exports/ExportSupport.h"

using namespace kestrune;

namespace {

constexpr std::u16string_view kNotFound = u"Not Found";

// The text exports that look at the load guard return its text instead.
kst_bstr* GuardedText(kst_bstr* result, std::u16string_view text) {
  Shielded([&] {
    Library& library = Started();
    const std::u16string& guard = library.LoadGuardMessage();
    StoreWide(result, guard.empty() ? text : std::u16string_view(guard));
  });
  return result;
}

}  // namespace

KST_CLASSIC(std::int32_t) Dev_Count() {
  return Shielded([] { return Started().Devices().DeviceCount(); });
}

KST_CLASSIC(kst_bstr*) GetFirmware_Ver(kst_bstr* result) { return GuardedText(result, kNotFound); }
KST_CLASSIC(kst_bstr*) GetVerDevice(kst_bstr* result) { return GuardedText(result, u""); }
KST_CLASSIC(kst_bstr*) Get_Line_NO(kst_bstr* result) { return GuardedText(result, u""); }
KST_CLASSIC(kst_bstr*) GetLineStatus(kst_bstr* result) { return GuardedText(result, kNotFound); }

KST_CLASSIC(std::int32_t) GetDeviceNumber() {
  return Shielded([]() -> std::int32_t {
    Started();
    return 0;
  });
}

KST_CLASSIC(std::uint8_t) SetDeviceNumber(std::int32_t) {
  return Shielded([]() -> std::uint8_t {
    Started();
    return 0;
  });
}

KST_CLASSIC(std::uint8_t) Default_Factory() {
  return Shielded([]() -> std::uint8_t {
    Started();
    return 0;
  });
}

KST_CLASSIC(char**) Get_Setting(char** result) {
  Shielded([&] {
    Library& library = Started();
    const Bytes notFound = library.Codes().FromText(kNotFound);
    library.AnsiResultBlocks().Store(result, notFound, library.Codes().Number());
  });
  return result;
}

KST_CLASSIC(std::uint8_t) Set_Setting(const char*) {
  return Shielded([]() -> std::uint8_t {
    Started();
    return 0;
  });
}

KST_CLASSIC(std::uint8_t) SetDefaultSetting(const char*) {
  return Shielded([]() -> std::uint8_t {
    Started();
    return 0;
  });
}
