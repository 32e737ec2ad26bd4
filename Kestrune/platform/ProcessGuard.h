// SPDX-License-Identifier: Apache-2.0
#pragma once
// The machine-wide load guard. Holding a guard is like holding a handle on a
// named mutex that is never released: a process that takes it while any other
// holder (in this or another process) still exists finds it already held. The
// hold ends when the guard object is destroyed or the process ends.

namespace kestrune {

class ProcessGuard {
 public:
  virtual ~ProcessGuard() = default;
  // Whether another holder existed when this one was taken (or the guard could
  // not be taken at all).
  virtual bool FoundHeld() const = 0;
};

}  // namespace kestrune
