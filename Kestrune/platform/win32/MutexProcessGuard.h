// SPDX-License-Identifier: Apache-2.0
#pragma once
// The load guard on Windows: a named mutex, created owned and never released;
// only the handle is closed when the guard is destroyed (or the process ends).

#include <string>

#include "Kestrune/platform/ProcessGuard.h"

namespace kestrune {

class MutexProcessGuard final : public ProcessGuard {
 public:
  // name: UTF-8, in the kernel object namespace ("Global\\..." is machine-wide).
  explicit MutexProcessGuard(const std::string& name);
  ~MutexProcessGuard() override;
  MutexProcessGuard(const MutexProcessGuard&) = delete;
  MutexProcessGuard& operator=(const MutexProcessGuard&) = delete;

  bool FoundHeld() const override { return foundHeld_; }

 private:
  void* mutex_ = nullptr;
  bool foundHeld_ = true;
};

}  // namespace kestrune
