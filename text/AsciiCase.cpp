// SPDX-License-Identifier: Apache-2.0
#include "text/AsciiCase.h"

namespace kestrune::text {

std::string AsciiUpper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

std::string AsciiLower(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return u;
}

}  // namespace kestrune::text
