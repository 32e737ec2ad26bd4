// SPDX-License-Identifier: Apache-2.0
#pragma once
// Fills the disk that file is on (a small tmpfs of a test's own) by writing
// file until the disk takes no more; removing file makes the room again.

#include <fstream>
#include <string>

namespace kestrune {

inline void FillDisk(const std::string& file) {
  std::ofstream filler(file, std::ios::binary);
  const std::string block(4096, 'f');
  while (filler.write(block.data(), block.size()) && filler.flush()) {
  }
}

}  // namespace kestrune
