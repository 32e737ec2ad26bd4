// SPDX-License-Identifier: Apache-2.0
/* The sizes of the modern API's records as C lays them out, for the Pascal
 * host to compare with its own: "kst_event kst_device kst_firmware_info". */
#include <stdio.h>

#include <kestrune/kestrune.h>

int main(void) {
  printf("%zu %zu %zu\n", sizeof(kst_event), sizeof(kst_device), sizeof(kst_firmware_info));
  return 0;
}
