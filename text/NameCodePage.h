// SPDX-License-Identifier: Apache-2.0
#pragma once
// Caller names in the code page the network sends them in. The library gives
// each byte of a name as one character of ISO 8859-1 outside Windows, so the
// name's bytes are those characters' numbers; a network of another
// single-byte code page (Windows-1256 for Persian and Arabic) is read by taking
// the bytes back and reading them in that code page.
//
// Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::text {

enum class NameCodePage {
  Latin1,       // "iso-8859-1": the library's own reading, kept as it is
  Windows1256,  // "windows-1256": Arabic script, Persian letters included
};

// The code page a setting names ("iso-8859-1", "windows-1256", any case), or
// nullopt for another; kNameCodePages lists them for messages.
std::optional<NameCodePage> ParseNameCodePage(std::string_view name);
inline constexpr const char* kNameCodePages = "iso-8859-1 or windows-1256";

// The name given as UTF-8 in ISO 8859-1, read in page. A text with a
// character beyond U+00FF, which no byte was read as, is kept as it is.
std::string ReadName(std::string_view latin1Name, NameCodePage page);

}  // namespace kestrune::text
