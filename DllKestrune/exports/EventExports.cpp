// Exports that hand events to the host: GetNewAnswer, the getters, the raw
// message dump and number normalisation.
#include "DllKestrune/ClassicExports.h"
#include "DllKestrune/boundary/WideString.h"
#include "DllKestrune/exports/ExportSupport.h"
#include "Kestrune/events/NormaliseNumber.h"

using namespace kestrune;

KST_CLASSIC(std::int16_t) GetNewAnswer(std::int32_t) {
  return Shielded([]() -> std::int16_t {
    Library& library = Started();
    if (!library.LoadGuardMessage().empty()) {
      library.ShowMessage(std::u16string_view(library.LoadGuardMessage()));
      return 0;
    }
    return library.Events().NextEventCode();
  });
}

KST_CLASSIC(char**) MakeStandardFormatFormData(char** result, const char* data) {
  Shielded([&] {
    Library& library = Started();
    const std::u16string& guard = library.LoadGuardMessage();
    Bytes text = guard.empty() ? NormaliseNumber(ReadAnsi(data)) : library.Codes().FromText(guard);
    library.AnsiResultBlocks().Store(result, text, library.Codes().Number());
  });
  return result;
}

// The getters below read the current event once call events are decoded; until
// then no record of theirs is ever taken, and they write nothing.
KST_CLASSIC(void) GetHockOff(std::int16_t*, std::int16_t*) { Shielded([] { Started(); }); }
KST_CLASSIC(void) GetMissedCall(std::int16_t*, std::int16_t*, std::int16_t*) {
  Shielded([] { Started(); });
}
KST_CLASSIC(void) GetHockOn(std::int16_t*, std::int16_t*, std::int16_t*) {
  Shielded([] { Started(); });
}
KST_CLASSIC(void) GetAnswer(std::int16_t*, std::int16_t*) { Shielded([] { Started(); }); }
KST_CLASSIC(void) GetLineDisconnect(std::int16_t*, std::int16_t*) { Shielded([] { Started(); }); }
KST_CLASSIC(void) GetRing(std::int16_t*, std::int16_t*, std::int16_t*) {
  Shielded([] { Started(); });
}
KST_CLASSIC(void) GetDialNumber(std::int16_t*, std::int16_t*, std::uint8_t*) {
  Shielded([] { Started(); });
}
KST_CLASSIC(void) GetDialNumber2(std::int16_t*, std::int16_t*, std::uint8_t*) {
  Shielded([] { Started(); });
}
KST_CLASSIC(void) GetCallerID(std::int16_t*, std::int16_t*, std::uint8_t*) {
  Shielded([] { Started(); });
}
KST_CLASSIC(void) GetCallerIDStandard(std::int16_t*, std::int16_t*, std::uint8_t*) {
  Shielded([] { Started(); });
}
KST_CLASSIC(void) GetDeviceDisConnect(std::int16_t*) { Shielded([] { Started(); }); }
KST_CLASSIC(void) GetDeviceConnect(std::int16_t*, std::int16_t* second, std::int16_t* third) {
  Shielded([&] {
    Started();
    if (second) *second = 0;
    if (third) *third = 0;
  });
}
KST_CLASSIC(kst_bstr*) GetEncodeCaller(kst_bstr* result, std::int16_t*) {
  Shielded([&] {
    Started();
    StoreWide(result, u"");
  });
  return result;
}
KST_CLASSIC(std::int16_t) GetNewCode(kst_bstr*) {
  return Shielded([]() -> std::int16_t {
    Started();
    return 0;
  });
}
