// SPDX-License-Identifier: Apache-2.0
#pragma once
// A password from standard input: asked twice without echo on a terminal (the
// two must agree), else the first line as given (a script's pipe).

#include <string>

namespace kestrune::cli {

// Throws UsageError when the two typed differ or nothing came.
std::string ReadNewPassword(const std::string& account);

}  // namespace kestrune::cli
