// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/CallerDetails.h"

#include <algorithm>

#include "Kestrune/events/FskDecoders.h"

namespace kestrune {
namespace {

ChecksumState ReadChecksum(std::span<const std::uint8_t> data) {
  const std::size_t checksumAt = 2 + std::size_t{data[1]};
  if (checksumAt >= data.size()) return ChecksumState::kUnknown;
  unsigned sum = 0;
  for (std::size_t i = 0; i <= checksumAt; ++i) sum += data[i];
  return sum % 256 == 0 ? ChecksumState::kValid : ChecksumState::kInvalid;
}

AbsenceReason ReadAbsence(std::span<const std::uint8_t> value) {
  if (value.size() != 1) return AbsenceReason::kNone;
  if (value[0] == 'O') return AbsenceReason::kUnavailable;
  if (value[0] == 'P') return AbsenceReason::kPrivate;
  return AbsenceReason::kNone;
}

std::optional<CallDateTime> ReadDateTime(std::span<const std::uint8_t> value) {
  if (value.size() != 8) return std::nullopt;
  auto isDigit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
  if (!std::all_of(value.begin(), value.end(), isDigit)) return std::nullopt;
  auto pair = [&](std::size_t at) {
    return static_cast<std::uint8_t>((value[at] - '0') * 10 + (value[at + 1] - '0'));
  };
  return CallDateTime{pair(0), pair(2), pair(4), pair(6)};
}

// The first parameter of each type counts, as for the number.
void ReadMdmf(std::span<const std::uint8_t> data, CallerDetails& details) {
  auto parameters = WalkMdmfParameters(data);
  if (!parameters) return;
  bool seen[256] = {};
  for (const MdmfParameter& parameter : *parameters) {
    if (seen[parameter.type]) continue;
    seen[parameter.type] = true;
    switch (parameter.type) {
      case kParamDateTime:
        details.dateTime = ReadDateTime(parameter.value);
        break;
      case kParamNumberAbsence:
        details.numberAbsence = ReadAbsence(parameter.value);
        break;
      case kParamName:
        details.name.assign(parameter.value.begin(), parameter.value.end());
        break;
      case kParamNameAbsence:
        details.nameAbsence = ReadAbsence(parameter.value);
        break;
      default:
        break;
    }
  }
}

// SDMF has no absence parameter: a number field of the single letter 'O' or
// 'P' says why there is no number.
void ReadSdmf(std::span<const std::uint8_t> data, CallerDetails& details) {
  constexpr std::size_t kDateTimeBytes = 8;
  if (data[1] < kDateTimeBytes || data.size() < 2 + kDateTimeBytes) return;
  details.dateTime = ReadDateTime(data.subspan(2, kDateTimeBytes));
  if (auto number = DecodeSdmf(data)) details.numberAbsence = ReadAbsence(*number);
}

}  // namespace

CallerDetails ReadCallerDetails(std::span<const std::uint8_t> data) {
  CallerDetails details;
  if (data.size() < 2) return details;
  details.checksum = ReadChecksum(data);
  if (data[0] == kMdmfMessageType) ReadMdmf(data, details);
  if (data[0] == kSdmfMessageType) ReadSdmf(data, details);
  return details;
}

}  // namespace kestrune
