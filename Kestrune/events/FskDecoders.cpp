// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/events/FskDecoders.h"

#include <algorithm>
#include <stdexcept>

namespace kestrune {
namespace {

// Absent length byte reads as 0.
std::size_t MessageLength(std::span<const std::uint8_t> data) {
  return data.size() > 1 ? data[1] : 0;
}

Bytes Cut(std::span<const std::uint8_t> data, std::size_t from, std::size_t count) {
  if (from >= data.size()) return {};
  auto first = data.begin() + static_cast<std::ptrdiff_t>(from);
  std::size_t available = data.size() - from;
  return Bytes(first, first + static_cast<std::ptrdiff_t>(std::min(count, available)));
}

// A number never holds control characters: data whose number would (the byte
// scan taking a length or date byte for the number) is not decoded.
std::optional<Bytes> Printable(std::optional<Bytes> number) {
  if (number && std::any_of(number->begin(), number->end(),
                            [](std::uint8_t b) { return b < 0x20 || b == 0x7F; }))
    return std::nullopt;
  return number;
}

void RequireTypeByte(std::span<const std::uint8_t> data) {
  if (data.empty()) throw std::invalid_argument("FSK data without a message type byte");
}

std::optional<Bytes> ScanForNumber(std::span<const std::uint8_t> data) {
  const std::size_t length = MessageLength(data);
  for (std::size_t i = 1; i < length && i < data.size(); ++i) {
    if (data[i] != kParamNumber) continue;
    const std::size_t numberLength = i + 1 < data.size() ? data[i + 1] : 0;
    return Cut(data, i + 2, numberLength);
  }
  return std::nullopt;
}

std::optional<Bytes> DecodeParameters(std::span<const std::uint8_t> data) {
  auto parameters = WalkMdmfParameters(data);
  if (!parameters) return ScanForNumber(data);
  for (const MdmfParameter& parameter : *parameters) {
    if (parameter.type == kParamNumber)
      return Bytes(parameter.value.begin(), parameter.value.end());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<MdmfParameter>> WalkMdmfParameters(std::span<const std::uint8_t> data) {
  if (data.size() < 2) return std::nullopt;
  const std::size_t end = 2 + MessageLength(data);
  if (end > data.size()) return std::nullopt;
  std::vector<MdmfParameter> parameters;
  std::size_t i = 2;
  while (i < end) {
    if (i + 2 > end) return std::nullopt;
    const std::size_t valueLength = data[i + 1];
    if (i + 2 + valueLength > end) return std::nullopt;
    parameters.push_back({data[i], data.subspan(i + 2, valueLength)});
    i += 2 + valueLength;
  }
  return parameters;
}

std::optional<Bytes> DecodeMdmf(std::span<const std::uint8_t> data) {
  RequireTypeByte(data);
  if (data[0] != kMdmfMessageType) return std::nullopt;
  return Printable(DecodeParameters(data));
}

std::optional<Bytes> DecodeSdmf(std::span<const std::uint8_t> data) {
  RequireTypeByte(data);
  if (data[0] != kSdmfMessageType) return std::nullopt;
  constexpr std::size_t kDateTimeBytes = 8;
  const std::size_t length = MessageLength(data);
  if (length <= kDateTimeBytes) return Bytes{};
  return Printable(Cut(data, 2 + kDateTimeBytes, length - kDateTimeBytes));
}

std::optional<Bytes> DecodeAnyTypeFsk(std::span<const std::uint8_t> data) {
  RequireTypeByte(data);
  return Printable(DecodeParameters(data));
}

}  // namespace kestrune
