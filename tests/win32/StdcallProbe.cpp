// SPDX-License-Identifier: Apache-2.0
#include "tests/win32/StdcallProbe.h"

// uint64_t ProbeStdcall(const void* function, const uint32_t* args, uint32_t count)
// (cdecl): pushes args[count-1] .. args[0], calls, and returns EAX in the low
// half and the stack pointer's displacement in the high half (EDX). ESI keeps
// the stack pointer from before the pushes; stdcall callees preserve it.
__asm__(
    ".text\n"
    ".globl _ProbeStdcall\n"
    "_ProbeStdcall:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl %ebx\n"
    "  movl 8(%ebp), %eax\n"
    "  movl 12(%ebp), %edi\n"
    "  movl 16(%ebp), %ecx\n"
    "  movl %esp, %esi\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%edi,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  call *%eax\n"
    "  movl %esp, %edx\n"
    "  subl %esi, %edx\n"
    "  movl %esi, %esp\n"
    "  popl %ebx\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

extern "C" std::uint64_t ProbeStdcall(const void* function, const std::uint32_t* args,
                                      std::uint32_t count);

namespace kestrune::win32test {

ProbedCall CallStdcall(const void* function, const std::vector<std::uint32_t>& args) {
  const std::uint64_t packed =
      ProbeStdcall(function, args.data(), static_cast<std::uint32_t>(args.size()));
  return {static_cast<std::uint32_t>(packed), static_cast<std::int32_t>(packed >> 32)};
}

}  // namespace kestrune::win32test
