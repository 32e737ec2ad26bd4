// SPDX-License-Identifier: Apache-2.0
#include "DllKestrune/boundary/AnsiString.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace kestrune {

AnsiHeader* HeaderOf(char* text) {
  return reinterpret_cast<AnsiHeader*>(text - sizeof(AnsiHeader));
}

std::size_t AnsiLength(const char* text) {
  if (!text) return 0;
  AnsiHeader header;
  std::memcpy(&header, text - sizeof(AnsiHeader), sizeof header);
  return header.length > 0 ? static_cast<std::size_t>(header.length) : 0;
}

Bytes ReadAnsi(const char* text) {
  const std::size_t length = AnsiLength(text);
  if (length == 0) return {};
  return Bytes(text, text + length);
}

char* NewAnsiBlock(std::span<const std::uint8_t> bytes, std::uint16_t codePage,
                   std::int32_t refCount) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) -
                         sizeof(AnsiHeader) - 1)
    throw std::bad_alloc();
  auto* block = static_cast<char*>(std::malloc(sizeof(AnsiHeader) + bytes.size() + 1));
  if (!block) throw std::bad_alloc();
  AnsiHeader header{codePage, 1, refCount, static_cast<std::int32_t>(bytes.size())};
  std::memcpy(block, &header, sizeof header);
  char* text = block + sizeof(AnsiHeader);
  if (!bytes.empty()) std::memcpy(text, bytes.data(), bytes.size());
  text[bytes.size()] = '\0';
  return text;
}

void FreeAnsiBlock(char* text) {
  if (text) std::free(text - sizeof(AnsiHeader));
}

AnsiResults::~AnsiResults() {
  for (char* text : handedOut_) FreeAnsiBlock(text);
}

void AnsiResults::Store(char** variable, std::span<const std::uint8_t> bytes,
                        std::uint16_t codePage) {
  if (!variable) return;
  char* fresh = bytes.empty() ? nullptr : NewAnsiBlock(bytes, codePage, -1);
  std::lock_guard lock(mutex_);
  if (fresh) handedOut_.insert(fresh);
  if (char* old = *variable; old && handedOut_.erase(old)) FreeAnsiBlock(old);
  *variable = fresh;
}

bool AnsiResults::Release(char* text) {
  std::lock_guard lock(mutex_);
  if (!text || !handedOut_.erase(text)) return false;
  FreeAnsiBlock(text);
  return true;
}

std::size_t AnsiResults::HandedOut() {
  std::lock_guard lock(mutex_);
  return handedOut_.size();
}

}  // namespace kestrune
