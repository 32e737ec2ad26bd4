// SPDX-License-Identifier: Apache-2.0
#pragma once
// Calls an export the way a 32-bit Windows host does (stdcall: arguments
// pushed right to left, the callee pops them) and measures how far the stack
// pointer moved, so a callee that pops the wrong number of bytes is caught.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kestrune::win32test {

struct ProbedCall {
  std::uint32_t eax;
  // Bytes the callee popped minus bytes pushed: 0 for a correct stdcall export.
  std::int32_t stackDelta;
};

// args: the 32-bit stack slots, first argument first. The stack pointer is
// restored whatever the callee did.
ProbedCall CallStdcall(const void* function, const std::vector<std::uint32_t>& args);

template <typename T>
std::uint32_t Slot(T* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace kestrune::win32test
