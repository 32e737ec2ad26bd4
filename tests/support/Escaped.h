// SPDX-License-Identifier: Apache-2.0
#pragma once
// Readable forms of byte strings and texts for test parameter names: printable
// ASCII as itself, everything else as an escape.

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::testing {

inline std::string Escaped(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c >= 0x21 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, c < 0x100 ? "\\x%02X" : "\\u%04X", unsigned(c));
      out += escape;
    }
  }
  return out;
}

inline std::string Escaped(std::span<const unsigned char> bytes) {
  return Escaped(std::u16string(bytes.begin(), bytes.end()));
}

inline std::string Escaped(std::string_view bytes) {
  return Escaped(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// A case's name as GoogleTest accepts it (letters, digits and underscores):
// every other character becomes an underscore; an empty text is "empty".
inline std::string CaseName(std::string_view text) {
  std::string name;
  for (char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    name.push_back(alnum ? c : '_');
  }
  return name.empty() ? "empty" : name;
}

}  // namespace kestrune::testing
