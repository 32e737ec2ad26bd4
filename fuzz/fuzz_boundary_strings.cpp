// SPDX-License-Identifier: Apache-2.0
// The readers of AnsiString and BSTR arguments over blocks whose headers hold
// any code page, element size, count and length that stays inside the block
// (the host's own blocks are trusted that far), and the result store fed
// foreign and own old values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DllKestrune/boundary/AnsiString.h"
#include "DllKestrune/boundary/WideString.h"

namespace {

using namespace kestrune;

void CheckAnsi(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(AnsiHeader)) return;
  AnsiHeader header;
  std::memcpy(&header, data, sizeof header);
  std::size_t textSize = size - sizeof(AnsiHeader);
  // A length beyond the block would be the host's fault; one at or below it,
  // negative included, must read safely.
  if (header.length > 0 && static_cast<std::size_t>(header.length) > textSize)
    header.length = static_cast<std::int32_t>(textSize);
  std::vector<char> block(sizeof header + textSize + 1);
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, data + sizeof header, textSize);
  const char* text = block.data() + sizeof header;
  Bytes read = ReadAnsi(text);
  std::size_t expected = header.length > 0 ? static_cast<std::size_t>(header.length) : 0;
  if (read.size() != expected || !std::equal(read.begin(), read.end(), data + sizeof header)) std::abort();

  AnsiResults results;
  char* variable = block.data() + sizeof header;  // a block the library did not make
  results.Store(&variable, read, header.codePage);
  if (!read.empty() && ReadAnsi(variable) != read) std::abort();
  results.Store(&variable, {}, header.codePage);
  if (variable != nullptr || results.HandedOut() != 0) std::abort();
}

void CheckWide(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  std::uint32_t byteLength;
  std::memcpy(&byteLength, data, 4);
  std::size_t payload = size - 4;
  // Odd byte lengths are allowed; longer than the block is not.
  if (byteLength > payload) byteLength = static_cast<std::uint32_t>(payload);
  // Kept 2-byte aligned, as every BSTR is.
  std::vector<std::uint16_t> storage((4 + payload + 2 + 1) / 2 + 1, 0);
  auto* bytes = reinterpret_cast<char*>(storage.data());
  std::memcpy(bytes, &byteLength, 4);
  std::memcpy(bytes + 4, data + 4, payload);
  const auto* text = reinterpret_cast<const std::uint16_t*>(bytes + 4);
  std::u16string read = ReadWide(text);
  if (read.size() != byteLength / 2) std::abort();

  WideStr variable = nullptr;
  StoreWide(&variable, read);
  if (ReadWide(variable) != read) std::abort();
  StoreWide(&variable, u"");
  if (variable != nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckAnsi(data, size);
  CheckWide(data, size);
  return 0;
}
