// SPDX-License-Identifier: Apache-2.0
// Exports that hand events to the host: GetNewAnswer, the getters, the raw
// message dump and number normalisation.
#include <algorithm>
#include <optional>

#include "DllKestrune/ClassicExports.h"
#include "DllKestrune/boundary/WideString.h"
#include "DllKestrune/exports/ExportSupport.h"
#include "Kestrune/events/EventAccessors.h"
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

namespace {

void Put(std::int16_t* variable, std::uint8_t value) {
  if (variable) *variable = value;
}

// No terminating zero; the buffer's bytes beyond the number keep their values.
void CopyNumber(const Bytes& number, std::uint8_t* buffer) {
  if (buffer) std::copy(number.begin(), number.end(), buffer);
}

// A null pointer stands for a variable the getter does not have.
void DeviceLineAndThird(EventGetter getter, std::int16_t* device, std::int16_t* line,
                        std::int16_t* third) {
  const auto fields =
      Started().Events().ReadCurrentEvent([getter](const Bytes& record) { return ReadForGetter(getter, record); });
  if (fields) {
    Put(device, fields->device);
    Put(line, fields->line);
    Put(third, fields->third);
  }
}

void Number(const std::optional<NumberFields>& fields, std::int16_t* device, std::int16_t* line,
            std::uint8_t* buffer) {
  if (!fields) return;
  Put(device, fields->device);
  Put(line, fields->line);
  CopyNumber(fields->number, buffer);
}

void DialNumber(std::int16_t* device, std::int16_t* line, std::uint8_t* buffer) {
  Number(Started().Events().ReadCurrentEvent([](const Bytes& record) { return ReadDialNumber(record); }), device,
         line, buffer);
}

void CallerId(CallerIdForm form, std::int16_t* device, std::int16_t* line, std::uint8_t* buffer) {
  Number(TakeCallerId(Started().Events(), form), device, line, buffer);
}

}  // namespace

KST_CLASSIC(void) GetAnswer(std::int16_t* device, std::int16_t* line) {
  Shielded([&] { DeviceLineAndThird(EventGetter::kAnswer, device, line, nullptr); });
}
KST_CLASSIC(void) GetHockOff(std::int16_t* device, std::int16_t* line) {
  Shielded([&] { DeviceLineAndThird(EventGetter::kHockOff, device, line, nullptr); });
}
KST_CLASSIC(void) GetLineDisconnect(std::int16_t* device, std::int16_t* line) {
  Shielded([&] { DeviceLineAndThird(EventGetter::kLineDisconnect, device, line, nullptr); });
}
KST_CLASSIC(void) GetHockOn(std::int16_t* device, std::int16_t* line, std::int16_t* third) {
  Shielded([&] { DeviceLineAndThird(EventGetter::kHockOn, device, line, third); });
}
KST_CLASSIC(void) GetMissedCall(std::int16_t* device, std::int16_t* line, std::int16_t* third) {
  Shielded([&] { DeviceLineAndThird(EventGetter::kMissedCall, device, line, third); });
}
KST_CLASSIC(void) GetRing(std::int16_t* device, std::int16_t* line, std::int16_t* third) {
  Shielded([&] { DeviceLineAndThird(EventGetter::kRing, device, line, third); });
}
KST_CLASSIC(void)
GetDeviceConnect(std::int16_t* device, std::int16_t* second, std::int16_t* third) {
  Shielded([&] {
    Put(second, 0);
    Put(third, 0);
    DeviceLineAndThird(EventGetter::kDeviceConnect, device, nullptr, nullptr);
  });
}
KST_CLASSIC(void) GetDeviceDisConnect(std::int16_t* device) {
  Shielded([&] { DeviceLineAndThird(EventGetter::kDeviceDisConnect, device, nullptr, nullptr); });
}
KST_CLASSIC(void) GetDialNumber(std::int16_t* device, std::int16_t* line, std::uint8_t* number) {
  Shielded([&] { DialNumber(device, line, number); });
}
KST_CLASSIC(void) GetDialNumber2(std::int16_t* device, std::int16_t* line, std::uint8_t* number) {
  Shielded([&] { DialNumber(device, line, number); });
}
KST_CLASSIC(void) GetCallerID(std::int16_t* device, std::int16_t* line, std::uint8_t* number) {
  Shielded([&] { CallerId(CallerIdForm::kAsReceived, device, line, number); });
}
KST_CLASSIC(void)
GetCallerIDStandard(std::int16_t* device, std::int16_t* line, std::uint8_t* number) {
  Shielded([&] { CallerId(CallerIdForm::kStandard, device, line, number); });
}
KST_CLASSIC(kst_bstr*) GetEncodeCaller(kst_bstr* result, std::int16_t* device) {
  Shielded([&] {
    auto fields =
        Started().Events().ReadCurrentEvent([](const Bytes& record) { return ReadEncodedCaller(record); });
    if (fields) Put(device, fields->device);
    StoreWide(result, fields ? std::u16string_view(fields->text) : std::u16string_view());
  });
  return result;
}
KST_CLASSIC(std::int16_t) GetNewCode(kst_bstr* text) {
  return Shielded([&]() -> std::int16_t {
    Library& library = Started();
    auto dump = TakeRawMessageDump(library.Events(), library.Codes());
    if (!dump) return 0;
    StoreWide(text, *dump);
    return 1;
  });
}
