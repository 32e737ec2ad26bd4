// SPDX-License-Identifier: Apache-2.0
#pragma once
// The write end of a uhid box's step input, as the Windows test program sees
// it: the guest starts each box program (tests/kernel/UhidBoxMain.cpp) reading
// a named pipe of the Linux side, which the program opens through Wine's Z:
// drive. Closing it ends the box's input, which unplugs the box.
//
// Threads: one caller at a time.

#include <windows.h>

#include <string>

namespace kestrune::dllkernel {

class BoxSteps {
 public:
  BoxSteps() = default;
  ~BoxSteps();
  BoxSteps(const BoxSteps&) = delete;
  BoxSteps& operator=(const BoxSteps&) = delete;

  // Opens the pipe at a Windows path (e.g. Z:\tmp\box-a); false when it cannot.
  bool Open(const std::string& path);
  // Writes one scenario step line (see Kestrune/platform/sim/Scenario.h);
  // false when it could not be written whole.
  bool Step(const std::string& line);

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

}  // namespace kestrune::dllkernel
