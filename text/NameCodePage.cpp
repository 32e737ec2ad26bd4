// SPDX-License-Identifier: Apache-2.0
#include "text/NameCodePage.h"

#include <iconv.h>

#include "text/AsciiCase.h"

namespace kestrune::text {
namespace {

// The bytes whose ISO 8859-1 characters text holds, or nullopt where text is
// not such UTF-8.
std::optional<std::string> Latin1Bytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bytes += char(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      bytes += char(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

// bytes read in the code page iconv names, as UTF-8; nullopt where iconv
// cannot (a byte the code page leaves undefined).
std::optional<std::string> FromCodePage(const std::string& bytes, const char* page) {
  const iconv_t convert = iconv_open("UTF-8", page);
  if (convert == iconv_t(-1)) return std::nullopt;
  std::string out(bytes.size() * 4, '\0');  // a byte is at most 3 bytes of UTF-8
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* at = out.data();
  std::size_t outLeft = out.size();
  const bool done = iconv(convert, &in, &inLeft, &at, &outLeft) != std::size_t(-1);
  iconv_close(convert);
  if (!done) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

std::optional<NameCodePage> ParseNameCodePage(std::string_view name) {
  const std::string lower = AsciiLower(name);
  if (lower == "iso-8859-1") return NameCodePage::Latin1;
  if (lower == "windows-1256") return NameCodePage::Windows1256;
  return std::nullopt;
}

std::string ReadName(std::string_view latin1Name, NameCodePage page) {
  if (page == NameCodePage::Latin1) return std::string(latin1Name);
  const auto bytes = Latin1Bytes(latin1Name);
  if (!bytes) return std::string(latin1Name);
  return FromCodePage(*bytes, "WINDOWS-1256").value_or(std::string(latin1Name));
}

}  // namespace kestrune::text
