// SPDX-License-Identifier: Apache-2.0
#pragma once
// Builds the device messages a box sends for line events and caller ID: the
// FSK data in the Telcordia GR-30 layouts (SDMF and MDMF, each closed by its
// checksum) and DTMF tone codes. Invalid input throws std::invalid_argument
// with a reason fit for a user.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Kestrune/events/EventRecord.h"

namespace kestrune {

// code, declared length, line, then rest; at most 100 bytes in all.
Bytes DeviceMessage(std::uint8_t code, std::uint8_t line, const Bytes& rest);

// The decoder turns DTMF data of more digits than this into an empty number.
inline constexpr std::size_t kMaxDtmfDigits = 49;

// The tone code of each digit: '1'..'9' are 1..9, '0' is 10; 1 to
// kMaxDtmfDigits digits.
Bytes DtmfCodes(std::string_view digits);

// Single data message: date and time (MMDDHHMM) and the number.
Bytes SdmfData(const std::string& date, const std::string& number);

struct MdmfFields {
  // A number or name, or "private" / "unavailable" for the reason it is absent.
  std::optional<std::string> number;
  std::optional<std::string> name;
  std::string date;  // MMDDHHMM; empty leaves the date out
};
Bytes MdmfData(const MdmfFields& fields);

}  // namespace kestrune
