// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/posix/StderrNotifier.h"

#include <cstdio>
#include <string>

namespace kestrune {

void StderrNotifier::Show(std::string_view utf8) {
  std::string line = "kestrune: ";
  line.append(utf8);
  line.push_back('\n');
  // One write per message, so lines from several threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kestrune
