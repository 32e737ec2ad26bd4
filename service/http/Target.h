// SPDX-License-Identifier: Apache-2.0
#pragma once
// A request target split into its decoded path and query parameters.
//
// Pure; any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::service {

struct Target {
  std::string path;                           // percent-decoded
  std::map<std::string, std::string> params;  // percent-decoded, '+' as a blank
};

// nullopt for a target that is not an absolute path, has a bad %-escape, a NUL
// or control byte, a "." or ".." segment (also when escaped), or a parameter
// given twice.
std::optional<Target> ParseTarget(std::string_view target);

}  // namespace kestrune::service
