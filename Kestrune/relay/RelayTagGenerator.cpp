// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/relay/RelayTagGenerator.h"

#include <array>
#include <chrono>

#include "Kestrune/relay/RelayWire.h"

namespace kestrune {
namespace {

std::seed_seq::result_type Low(std::uint64_t value) {
  return static_cast<std::seed_seq::result_type>(value & 0xFFFFFFFFu);
}
std::seed_seq::result_type High(std::uint64_t value) { return Low(value >> 32); }

// The clock and address still differ when the system has no entropy source.
std::array<std::seed_seq::result_type, 4> Entropy() {
  std::array<std::seed_seq::result_type, 4> words{};
  try {
    std::random_device device;
    for (auto& word : words) word = device();
  } catch (...) {
  }
  return words;
}

}  // namespace

RelayTagGenerator::RelayTagGenerator() {
  auto entropy = Entropy();
  auto ticks = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  auto self = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this));
  std::seed_seq seed{entropy[0], entropy[1],  entropy[2], entropy[3],
                     Low(ticks), High(ticks), Low(self),  High(self)};
  engine_.seed(seed);
}

std::int32_t RelayTagGenerator::Draw() {
  std::uniform_int_distribution<std::int32_t> offset(0, kRelayTagSpan - 1);
  return kRelayTagBase + offset(engine_);
}

}  // namespace kestrune
