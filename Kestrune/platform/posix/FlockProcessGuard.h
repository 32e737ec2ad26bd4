// SPDX-License-Identifier: Apache-2.0
#pragma once
// The load guard on POSIX systems: a lock file in the system's temporary
// folder. Every holder keeps a shared flock on it; a new holder first tries for
// the lock exclusively, which succeeds only when nobody else holds it. The
// kernel drops a holder's lock when its descriptor closes, also when the
// process dies, so a crashed host never leaves the guard set.

#include <string>

#include "Kestrune/platform/ProcessGuard.h"

namespace kestrune {

class FlockProcessGuard final : public ProcessGuard {
 public:
  // name: the guard's machine-wide name; any character but letters, digits,
  // '-' and '_' is replaced in the file name.
  explicit FlockProcessGuard(const std::string& name);
  ~FlockProcessGuard() override;
  FlockProcessGuard(const FlockProcessGuard&) = delete;
  FlockProcessGuard& operator=(const FlockProcessGuard&) = delete;

  bool FoundHeld() const override { return foundHeld_; }

 private:
  int fd_ = -1;
  bool foundHeld_ = true;
};

}  // namespace kestrune
