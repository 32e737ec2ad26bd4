// SPDX-License-Identifier: Apache-2.0
/* A program built against the installed library, as its users build theirs:
 * it checks the version, a number's standard form, and an event from a
 * virtual box, so the installed library runs its threads for real.
 * Usage: host EXPECTED-VERSION */
#include <kestrune/kestrune.h>

#include <stdio.h>
#include <string.h>

static const char kScenario[] =
    "plug office\n"
    "wait 100ms\n"
    "callerid office 1 mdmf number=09121234567 name=\"Sara Ahmadi\"\n";

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: host EXPECTED-VERSION\n");
    return 2;
  }
  if (strcmp(kst_version(), argv[1]) != 0) {
    printf("version %s, expected %s\n", kst_version(), argv[1]);
    return 1;
  }
  char standard[32];
  if (kst_normalise_number("+98 912 123 4567", 16, standard, sizeof standard) != 11 ||
      strcmp(standard, "09121234567") != 0) {
    printf("the standard form is wrong: %s\n", standard);
    return 1;
  }
  char error[256] = "";
  if (kst_sim_enable() != KST_OK ||
      kst_sim_play(kScenario, sizeof kScenario - 1, "host", error, sizeof error) != KST_OK) {
    printf("virtual boxes refused: %s\n", error);
    return 1;
  }
  kst_event ev;
  for (int tries = 0; tries < 100; ++tries) {
    if (kst_wait_event(&ev, 100) == KST_OK && ev.code == KST_EV_CALLER_ID) {
      if (strcmp(ev.number, "09121234567") != 0 || strcmp(ev.name, "Sara Ahmadi") != 0) {
        printf("caller ID %s \"%s\", expected 09121234567 \"Sara Ahmadi\"\n", ev.number, ev.name);
        return 1;
      }
      printf("kestrune %s: caller ID %s \"%s\"\n", kst_version(), ev.number, ev.name);
      return 0;
    }
  }
  printf("no caller ID within 10 s\n");
  return 1;
}
