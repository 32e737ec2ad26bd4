// SPDX-License-Identifier: Apache-2.0
#pragma once
// A tmpfs of its own for a test, such as a small one to fill up; tests that need one
// skip where mounting is not allowed (it takes root or a user namespace).

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace kestrune::testing {

class Tmpfs {
 public:
  Tmpfs(const std::string& dir, const std::string& options, unsigned long flags = 0) : dir_(dir) {
    std::filesystem::create_directories(dir);
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", flags, options.c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace kestrune::testing
