// SPDX-License-Identifier: Apache-2.0
#pragma once
// ASCII letters in upper or lower case, every other byte as it is, whatever
// the locale: for the names of protocols and formats (HTTP headers, vCard
// properties, CSV headings), which are ASCII, and for search in any case
// (Persian and Arabic letters have none).

#include <string>
#include <string_view>

namespace kestrune::text {

std::string AsciiUpper(std::string_view);
std::string AsciiLower(std::string_view);

}  // namespace kestrune::text
