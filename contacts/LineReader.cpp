// SPDX-License-Identifier: Apache-2.0
#include "contacts/LineReader.h"

namespace kestrune::contacts {

bool LineReader::Next(std::string& line, size_t cap, bool& overflow) {
  using traits = std::char_traits<char>;
  line.clear();
  overflow = false;
  if (!buf_ || traits::eq_int_type(buf_->sgetc(), traits::eof())) return false;
  ++line_;
  for (;;) {
    const int c = buf_->sbumpc();
    if (traits::eq_int_type(c, traits::eof()) || c == '\n') break;
    if (line.size() < cap)
      line += char(c);
    else
      overflow = true;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
  return true;
}

}  // namespace kestrune::contacts
