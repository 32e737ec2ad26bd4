// SPDX-License-Identifier: Apache-2.0
#include "calls/Uuid.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <random>

namespace kestrune::calls {
namespace {

// The 12-bit rand_a field counts ids made within one ms (RFC 9562, method 1),
// so ids of one process sort in the order made; it starts at a random value
// below 2048 each ms to leave room for the count.
struct Generator {
  std::mutex mutex;
  std::random_device device;
  std::mt19937_64 engine{(uint64_t(device()) << 32) ^ device()};
  int64_t lastMs = -1;
  uint32_t counter = 0;
};

Generator& TheGenerator() {
  static Generator g;
  return g;
}

}  // namespace

std::string NewUuidV7(int64_t nowMs) {
  Generator& g = TheGenerator();
  uint64_t randomB;
  uint32_t randA;
  {
    std::lock_guard lock(g.mutex);
    if (nowMs <= g.lastMs) {
      nowMs = g.lastMs;  // never go back in time: keep the order
      if (++g.counter > 0xFFF) {
        nowMs = ++g.lastMs;
        g.counter = uint32_t(g.engine() & 0x7FF);
      }
    } else {
      g.lastMs = nowMs;
      g.counter = uint32_t(g.engine() & 0x7FF);
    }
    randA = g.counter;
    randomB = g.engine();
  }
  const uint64_t ms = uint64_t(nowMs) & 0xFFFFFFFFFFFFull;
  std::array<unsigned char, 16> b{};
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(ms >> (40 - 8 * i));
  b[6] = static_cast<unsigned char>(0x70 | ((randA >> 8) & 0x0F));
  b[7] = static_cast<unsigned char>(randA & 0xFF);
  for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<unsigned char>(randomB >> (56 - 8 * i));
  b[8] = static_cast<unsigned char>(0x80 | (b[8] & 0x3F));
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return text;
}

}  // namespace kestrune::calls
