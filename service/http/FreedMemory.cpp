// SPDX-License-Identifier: Apache-2.0
#include "service/http/FreedMemory.h"

#include <cstdlib>  // defines __GLIBC__ where it is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrune::service {

bool ReturnFreedMemory() {
#if defined(__GLIBC__)
  return ::malloc_trim(0) == 1;
#else
  return false;
#endif
}

void MapLargeBlocksApart() {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, 16 * 1024);
#endif
}

}  // namespace kestrune::service
