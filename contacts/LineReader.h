// SPDX-License-Identifier: Apache-2.0
#pragma once
// Physical lines of a stream, each kept up to a cap and the rest of a longer
// one skipped unread into memory, so that a megabyte of photo data on one line
// costs nothing.

#include <istream>
#include <string>

namespace kestrune::contacts {

class LineReader {
 public:
  explicit LineReader(std::istream& in) : buf_(in.rdbuf()) {}

  // The next line without its LF or CR LF; false at the end of the stream.
  // Keeps at most cap bytes of it; overflow tells that more were dropped.
  bool Next(std::string& line, size_t cap, bool& overflow);
  int Peek() { return buf_ ? buf_->sgetc() : std::char_traits<char>::eof(); }
  int Line() const { return line_; }  // 1-based number of the line last read

 private:
  std::streambuf* buf_;
  int line_ = 0;
};

}  // namespace kestrune::contacts
