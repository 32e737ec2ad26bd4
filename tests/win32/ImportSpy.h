// SPDX-License-Identifier: Apache-2.0
#pragma once
// Watches which memory a loaded module hands to an allocator's free function,
// by replacing that function in the module's import table. One spy per
// process and function; it stays installed for the life of the process.
//
// Threads: the module may call the function from any thread; Watch and
// TimesFreed from the test's thread.

#include <windows.h>

#include <atomic>

namespace kestrune::win32test {

class FreeSpy {
 public:
  // Counts the calls whose argument is the watched pointer from now on.
  void Watch(const void* pointer) {
    count_.store(0);
    watched_.store(pointer);
  }
  int TimesFreed() const { return count_.load(); }

  void Seen(const void* pointer) {
    if (pointer && pointer == watched_.load()) count_.fetch_add(1);
  }

 private:
  std::atomic<const void*> watched_{nullptr};
  std::atomic<int> count_{0};
};

// Spies on oleaut32's SysFreeString and msvcrt's free as module calls them.
// False when module imports either function from elsewhere.
bool InstallFreeSpies(HMODULE module);
FreeSpy& SysFreeStringSpy();
FreeSpy& CrtFreeSpy();

}  // namespace kestrune::win32test
