// SPDX-License-Identifier: Apache-2.0
#pragma once
// Turning the text of import files into UTF-8: quoted-printable, other
// character sets (through iconv), and checking that text is UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::contacts {

// '=XX' sequences decoded; a soft line break ('=' at the end) dropped; an '='
// not followed by two hexadecimal digits kept as it is.
std::string DecodeQuotedPrintable(std::string_view);

bool IsUtf8(std::string_view);

struct Decoded {
  std::optional<std::string> text;  // UTF-8; unset when it cannot be converted
  std::string problem;              // why not
};
// The bytes in charset (any name iconv knows: UTF-8, ISO-8859-1, WINDOWS-1256,
// ...) as UTF-8.
Decoded ToUtf8(std::string_view bytes, std::string_view charset);

}  // namespace kestrune::contacts
