// SPDX-License-Identifier: Apache-2.0
// A second process that loads the library and prints what the classic
// version export gives it: the version text, or the load guard's text while
// another process holds the library.
#include <cstdio>

#include "DllKestrune/ClassicExports.h"

int main() {
  kst_bstr text = nullptr;
  GetVerDll(&text);
  for (std::uint32_t i = 0; i < kst_bstr_len(text); ++i) std::putchar(static_cast<char>(text[i]));
  std::putchar('\n');
  kst_bstr_free(text);
  return 0;
}
