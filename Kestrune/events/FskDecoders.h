// SPDX-License-Identifier: Apache-2.0
#pragma once
// Decoders of the FSK caller-ID data D that a box forwards: D[0] the message
// type, D[1] the message length L, then L data bytes and, when the box passes
// it on, the checksum. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Kestrune/events/EventRecord.h"

namespace kestrune {

inline constexpr std::uint8_t kMdmfMessageType = 0x80;
inline constexpr std::uint8_t kSdmfMessageType = 0x04;

// MDMF parameter types.
inline constexpr std::uint8_t kParamDateTime = 1;
inline constexpr std::uint8_t kParamNumber = 2;
inline constexpr std::uint8_t kParamNumberAbsence = 4;
inline constexpr std::uint8_t kParamName = 7;
inline constexpr std::uint8_t kParamNameAbsence = 8;

struct MdmfParameter {
  std::uint8_t type = 0;
  std::span<const std::uint8_t> value;  // points into the walked data
};

// The parameters (type, length, value) from D[2] on, when they fill the L data
// bytes exactly and all lie inside D; otherwise nothing. D[0] is not read.
std::optional<std::vector<MdmfParameter>> WalkMdmfParameters(std::span<const std::uint8_t> data);

// Each gives the caller's number when D is decoded (possibly empty), nothing
// when it is not, and throws std::invalid_argument for an empty D, which has
// no message type byte. A number never holds control characters (bytes below
// 0x20, and 0x7F): D whose number would is not decoded by that decoder.
//
// MDMF (D[0] 0x80): the value of the first number parameter (type 2) of the
// parameter walk; no such parameter, not decoded. Only where the walk does not
// fit the data does the older byte scan decide: the first byte of value 2 among
// D[1] to D[L-1] (the length byte included) stands for the number's type, the
// byte after it for its length, and the number follows, cut at D's end.
std::optional<Bytes> DecodeMdmf(std::span<const std::uint8_t> data);
// SDMF (D[0] 0x04): 8 bytes of date and time from D[2], then the number of
// L - 8 bytes, cut at D's end. Decoded unless the number holds a control
// character; empty when L is 8 or less.
std::optional<Bytes> DecodeSdmf(std::span<const std::uint8_t> data);
// As DecodeMdmf, whatever D[0] holds.
std::optional<Bytes> DecodeAnyTypeFsk(std::span<const std::uint8_t> data);

}  // namespace kestrune
