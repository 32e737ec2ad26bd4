// SPDX-License-Identifier: Apache-2.0
#include "tests/kernel/dll/BoxSteps.h"

namespace kestrune::dllkernel {

BoxSteps::~BoxSteps() {
  if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
}

bool BoxSteps::Open(const std::string& path) {
  pipe_ = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  return pipe_ != INVALID_HANDLE_VALUE;
}

bool BoxSteps::Step(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  return WriteFile(pipe_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace kestrune::dllkernel
