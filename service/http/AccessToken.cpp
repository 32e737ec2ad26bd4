// SPDX-License-Identifier: Apache-2.0
#include "service/http/AccessToken.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestrune::service {
namespace {

constexpr std::size_t kTokenBytes = 32;

std::runtime_error Failure(const std::string& path, const std::string& what) {
  return std::runtime_error(path + ": " + what);
}

// The kernel's random bytes through getrandom(2), which needs no device node
// (none in a sandbox without /dev) and blocks only until the pool is first
// seeded.
std::string RandomHex(const std::string& path) {
  std::array<unsigned char, kTokenBytes> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(path, std::string("no random bytes for a token: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 15]);
  }
  return hex;
}

bool IsToken(const std::string& text) {
  if (text.size() != kTokenBytes * 2) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

LoadedToken LoadOrCreateToken(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    const std::string token = RandomHex(path);
    const std::string text = token + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
      ::unlink(path.c_str());
      throw Failure(path, "the token could not be written");
    }
    return {token, true};
  }
  if (errno != EEXIST) throw Failure(path, std::string("cannot create: ") + std::strerror(errno));

  // Without O_NONBLOCK, opening a FIFO put there would wait for a writer.
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) throw Failure(path, std::string("cannot read: ") + std::strerror(errno));
  struct stat info{};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    throw Failure(path, "is not a regular file");
  }
  if ((info.st_mode & 077) != 0 || info.st_uid != ::geteuid()) {
    ::close(in);
    throw Failure(path, "can be read by others; make it yours with mode 600 (chmod 600), or delete it for a new token");
  }
  char buffer[128];
  const ssize_t size = ::read(in, buffer, sizeof buffer);
  ::close(in);
  std::string token(buffer, size > 0 ? static_cast<std::size_t>(size) : 0);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  if (!IsToken(token)) throw Failure(path, "holds no token; delete it for a new one");
  return {token, false};
}

bool BearerMatches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  if (authorization.size() != kScheme.size() + token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < authorization.size(); ++i) {
    const char expected = i < kScheme.size() ? kScheme[i] : token[i - kScheme.size()];
    difference |= static_cast<unsigned char>(authorization[i] ^ expected);
  }
  return difference == 0;
}

}  // namespace kestrune::service
