// SPDX-License-Identifier: Apache-2.0
#pragma once
// A search of the call log as typed by a person: a part of a number (3 or
// more digits, Latin, Persian or Arabic-Indic, written with or without spaces,
// dashes or brackets) or a part of a name or note (3 or more characters, any
// case; digits in a name or note are matched as written). The log's index is a
// trigram index, so shorter parts cannot be looked up and are refused.

#include <stdexcept>
#include <string>
#include <string_view>

#include "calls/Call.h"

namespace kestrune::calls {

struct SearchTerms {
  std::string text;  // the digits alone for a number, else the text trimmed
  bool number = false;
};

class SearchError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr size_t kMaxSearchBytes = 200;

// Throws SearchError saying what a search needs for text too short or too long.
SearchTerms ParseSearch(std::string_view typed);

// The FTS5 query for the terms: a phrase (the trigram tokenizer finds it
// anywhere in a word), in the number column alone for a number.
std::string FtsQuery(const SearchTerms&);

// The same match for a call not yet in the index (waiting in memory for the
// disk); letters compared without case in ASCII only, which the index's
// Unicode folding goes beyond.
bool SearchFinds(const SearchTerms&, const Call&);

}  // namespace kestrune::calls
