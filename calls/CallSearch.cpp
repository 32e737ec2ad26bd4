// SPDX-License-Identifier: Apache-2.0
#include "calls/CallSearch.h"

#include <algorithm>
#include <cctype>

#include "text/Digits.h"

namespace kestrune::calls {
namespace {

size_t CodePoints(std::string_view text) {
  return size_t(std::count_if(text.begin(), text.end(),
                              [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool Contains(std::string_view haystack, const std::string& lowerNeedle) {
  return Lower(haystack).find(lowerNeedle) != std::string::npos;
}

}  // namespace

SearchTerms ParseSearch(std::string_view typed) {
  const auto first = typed.find_first_not_of(" \t\r\n");
  const std::string_view text =
      first == std::string_view::npos ? std::string_view()
                                      : typed.substr(first, typed.find_last_not_of(" \t\r\n") - first + 1);
  if (text.size() > kMaxSearchBytes)
    throw SearchError("search: at most " + std::to_string(kMaxSearchBytes) + " bytes");
  SearchTerms terms;
  const std::string latin = text::LatinDigits(text);
  terms.number = !latin.empty() && std::all_of(latin.begin(), latin.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || std::string_view(" +-()./").find(c) != std::string_view::npos;
  }) && std::any_of(latin.begin(), latin.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (terms.number) {
    for (char c : latin)
      if (std::isdigit(static_cast<unsigned char>(c))) terms.text += c;
    if (terms.text.size() < 3) throw SearchError("search: give at least 3 digits of a number");
  } else {
    terms.text = std::string(text);
    if (CodePoints(terms.text) < 3)
      throw SearchError("search: give at least 3 characters of a name or note, or 3 digits of a number");
  }
  return terms;
}

std::string FtsQuery(const SearchTerms& terms) {
  std::string phrase = "\"";
  for (char c : terms.text) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
  phrase += '"';
  return terms.number ? "number : " + phrase : phrase;
}

bool SearchFinds(const SearchTerms& terms, const Call& c) {
  const std::string needle = Lower(terms.text);
  for (const std::string* field : {&c.number, &c.numberStandard, &c.dialled})
    if (Contains(*field, needle)) return true;
  return !terms.number && Contains(c.name, needle);
}

}  // namespace kestrune::calls
