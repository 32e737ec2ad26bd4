// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/relay/RelayWire.h"

#include "Kestrune/platform/TextEncoding.h"

namespace kestrune {

std::string BuildRelayLine(std::span<const std::uint8_t> record, std::int32_t tag,
                           const CodePage& codePage) {
  std::string line = Utf16ToUtf8(codePage.ToText(record));
  line += std::to_string(tag);
  line += "\r\n";
  return line;
}

std::u16string DecodeRelayLine(std::span<const std::uint8_t> line) {
  std::u16string text =
      Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(line.data()), line.size()));
  text += u"\r\n";
  return text;
}

std::u16string_view RelayTagText(std::u16string_view text) {
  if (text.size() < kRelayTagDigits + kRelayLineEndBytes) return text.substr(0, kRelayTagDigits);
  return text.substr(text.size() - kRelayTagDigits - kRelayLineEndBytes, kRelayTagDigits);
}

}  // namespace kestrune
