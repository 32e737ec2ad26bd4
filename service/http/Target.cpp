// SPDX-License-Identifier: Apache-2.0
#include "service/http/Target.h"

namespace kestrune::service {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Decode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      c = ' ';
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<Target> ParseTarget(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  const auto question = target.find('?');
  Target parsed;
  auto path = Decode(target.substr(0, question), false);
  if (!path) return std::nullopt;
  // Segments are checked after decoding, so "%2e%2e" is refused as ".." is.
  std::size_t start = 1;
  while (start <= path->size()) {
    const auto end = std::min(path->find('/', start), path->size());
    const std::string_view segment(path->data() + start, end - start);
    if (segment == "." || segment == ".." || path->find('\\') != std::string::npos)
      return std::nullopt;
    start = end + 1;
  }
  parsed.path = std::move(*path);
  if (question == std::string_view::npos) return parsed;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    auto name = Decode(pair.substr(0, equals), true);
    auto value = Decode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    if (!name || !value || name->empty()) return std::nullopt;
    if (!parsed.params.emplace(std::move(*name), std::move(*value)).second) return std::nullopt;
  }
  return parsed;
}

}  // namespace kestrune::service
