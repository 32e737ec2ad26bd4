// SPDX-License-Identifier: Apache-2.0
#pragma once
// The AnsiString kind at the export boundary: 8-bit text preceded by a 12-byte
// header and followed by a NUL; NULL is the empty string.
//
// Ownership, which every build follows: the library never frees, writes into
// or changes the reference count of a block it did not make. Arguments are
// only read. A result is a block of the library's own with count -1, so that
// no host ever frees it with another allocator; the library remembers every
// block it handed out and frees one when it comes back as the old value of a
// result variable (or through kst_ansi_release), and frees the rest at unload.

#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_set>

#include "Kestrune/events/EventRecord.h"

namespace kestrune {

struct AnsiHeader {
  std::uint16_t codePage;
  std::uint16_t elementSize;
  std::int32_t refCount;
  std::int32_t length;
};
static_assert(sizeof(AnsiHeader) == 12);

// The bytes of an AnsiString argument; NULL and negative lengths read as empty.
Bytes ReadAnsi(const char* text);
// Its length alone, read the same way.
std::size_t AnsiLength(const char* text);

// A new block; the caller owns it. Empty text still gets a block.
char* NewAnsiBlock(std::span<const std::uint8_t> bytes, std::uint16_t codePage,
                   std::int32_t refCount);
void FreeAnsiBlock(char* text);
AnsiHeader* HeaderOf(char* text);

class AnsiResults {
 public:
  AnsiResults() = default;
  ~AnsiResults();
  AnsiResults(const AnsiResults&) = delete;
  AnsiResults& operator=(const AnsiResults&) = delete;

  // Frees the variable's old value if it is a block this library handed out
  // (any other old value is left alone), then stores a new block with count -1,
  // or NULL for empty text. A NULL variable address receives nothing.
  void Store(char** variable, std::span<const std::uint8_t> bytes, std::uint16_t codePage);
  // Frees text if it is a block this library handed out; false otherwise.
  bool Release(char* text);
  // How many handed-out blocks are still alive.
  std::size_t HandedOut();

 private:
  std::mutex mutex_;
  std::unordered_set<char*> handedOut_;
};

}  // namespace kestrune
