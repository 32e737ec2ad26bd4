// kestrune: loads the library and reports what it sees.
#include <cstdio>
#include <string>

#include "DllKestrune/ClassicExports.h"

int main() {
  kst_bstr version = nullptr;
  GetVerDll(&version);
  std::string text;
  for (std::uint32_t i = 0; i < kst_bstr_len(version); ++i) text.push_back(static_cast<char>(version[i]));
  kst_bstr_free(version);

  std::printf("libkestrune %s (%s)\n", kst_version(), text.c_str());
  std::printf("boxes attached: %d\n", Dev_Count());
  return 0;
}
