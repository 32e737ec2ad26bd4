// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/posix/FlockProcessGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

namespace kestrune {
namespace {

std::string LockFilePath(const std::string& name) {
  std::string file;
  for (char c : name)
    file.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_');
  return "/tmp/kestrune-guard-" + file + ".lock";
}

}  // namespace

FlockProcessGuard::FlockProcessGuard(const std::string& name) {
  // O_NOFOLLOW: the folder is shared by all users, so never follow a planted link.
  fd_ = ::open(LockFilePath(name).c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0444);
  if (fd_ < 0) return;  // cannot take the guard: counts as held, like a failed CreateMutexW
  foundHeld_ = ::flock(fd_, LOCK_EX | LOCK_NB) != 0;
  // Downgrade (or join the other holders); shared locks never conflict.
  ::flock(fd_, LOCK_SH);
}

FlockProcessGuard::~FlockProcessGuard() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrune
