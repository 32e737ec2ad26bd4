// SPDX-License-Identifier: Apache-2.0
// kst_wait_event: events taken whole, for new hosts and the CLI.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "DllKestrune/exports/ExportSupport.h"
#include "Kestrune/events/EventDescription.h"
#include "Kestrune/platform/TextEncoding.h"
#include <kestrune/kestrune.h>

using namespace kestrune;

namespace {

// Bytes through the code page into UTF-8, cut on a character boundary to fit.
void PutText(char (&out)[KST_NUMBER_SIZE], const Bytes& bytes, const CodePage& codes) {
  std::string text = Utf16ToUtf8(codes.ToText(bytes));
  std::size_t length = std::min(text.size(), sizeof out - 1);
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    --length;
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

int Absence(AbsenceReason reason) {
  switch (reason) {
    case AbsenceReason::kUnavailable: return KST_ABSENT_UNAVAILABLE;
    case AbsenceReason::kPrivate: return KST_ABSENT_PRIVATE;
    case AbsenceReason::kNone: break;
  }
  return KST_ABSENT_NONE;
}

int Checksum(ChecksumState state) {
  switch (state) {
    case ChecksumState::kValid: return KST_CHECKSUM_VALID;
    case ChecksumState::kInvalid: return KST_CHECKSUM_INVALID;
    case ChecksumState::kUnknown: break;
  }
  return KST_CHECKSUM_UNKNOWN;
}

void Fill(kst_event& ev, const StoredEvent& stored, const CodePage& codes, bool virtualBoxes) {
  EventDescription d = DescribeEvent(stored);
  ev = kst_event{};
  ev.code = d.code;
  ev.device = d.device;
  ev.line = d.line;
  ev.value = d.value;
  PutText(ev.number, d.number, codes);
  PutText(ev.number_standard, d.standardNumber, codes);
  PutText(ev.name, d.details.name, codes);
  ev.number_absence = Absence(d.details.numberAbsence);
  ev.name_absence = Absence(d.details.nameAbsence);
  if (d.details.dateTime) {
    ev.has_date = 1;
    ev.month = d.details.dateTime->month;
    ev.day = d.details.dateTime->day;
    ev.hour = d.details.dateTime->hour;
    ev.minute = d.details.dateTime->minute;
  }
  ev.checksum = Checksum(d.details.checksum);
  ev.timestamp_ms = stored.queuedAtMs;
  ev.raw_len = stored.record.size();
  std::copy_n(stored.record.begin(), std::min(stored.record.size(), sizeof ev.raw), ev.raw);
  ev.origin = stored.relayed ? KST_ORIGIN_RELAY
              : virtualBoxes ? KST_ORIGIN_VIRTUAL_BOX
                             : KST_ORIGIN_BOX;
}

}  // namespace

extern "C" KST_API int KST_CALL kst_wait_event(kst_event* ev, int timeout_ms) {
  if (!ev) return KST_EINVAL;
  return Shielded(
      [&]() -> int {
        Library& library = Started();
        auto stored = library.Events().WaitAndTake(std::chrono::milliseconds(timeout_ms));
        if (!stored) return KST_ETIMEDOUT;
        Fill(*ev, *stored, library.Codes(), library.UsesVirtualBoxes());
        return KST_OK;
      },
      KST_ETIMEDOUT);
}
