// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bearer token that guards the service off loopback: 256 random bits as 64
// hexadecimal digits, kept in a file readable by its owner alone.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::service {

struct LoadedToken {
  std::string token;
  bool created = false;  // made now: show it once
};

// Reads the token file, or creates it (mode 0600, never over an existing
// file). Throws std::runtime_error naming the file when it cannot be read or
// made, holds no token, or can be read or written by others than its owner.
LoadedToken LoadOrCreateToken(const std::string& path);

// Whether an Authorization header value is "Bearer <token>"; takes the same
// time wherever the first difference is.
bool BearerMatches(std::string_view authorization, std::string_view token);

}  // namespace kestrune::service
