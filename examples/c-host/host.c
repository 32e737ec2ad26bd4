/* SPDX-License-Identifier: Apache-2.0 */
/* A host on the modern C API: plays a scenario on a virtual box (no box
 * needed) and prints each event until the scenario's last one, or for ever
 * on the boxes attached when run without a scenario.
 *
 *   cc host.c $(pkg-config --cflags --libs kestrune) -o host
 *   ./host [SCENARIO-FILE]
 */
#include <stdio.h>
#include <stdlib.h>

#include <kestrune/kestrune.h>

static int fail(const char* what, int code) {
  fprintf(stderr, "host: %s: %s\n", what, kst_strerror(code));
  return 1;
}

static char* read_file(const char* path, size_t* len) {
  FILE* file = fopen(path, "rb");
  if (!file) return NULL;
  char* text = NULL;
  size_t cap = 0;
  *len = 0;
  for (;;) {
    if (*len == cap) {
      cap = cap ? 2 * cap : 4096;
      char* bigger = realloc(text, cap);
      if (!bigger) break;
      text = bigger;
    }
    size_t got = fread(text + *len, 1, cap - *len, file);
    if (got == 0) break;
    *len += got;
  }
  fclose(file);
  return text;
}

int main(int argc, char** argv) {
  printf("library %s, header %d.%d.%d\n", kst_version(), KST_VERSION_MAJOR, KST_VERSION_MINOR,
         KST_VERSION_PATCH);
  if (argc > 1) {
    size_t len = 0;
    char* scenario = read_file(argv[1], &len);
    if (!scenario) {
      perror(argv[1]);
      return 1;
    }
    /* Virtual boxes only before the library starts: the first event wait
     * starts it. */
    int status = kst_sim_enable();
    if (status != KST_OK) return fail("kst_sim_enable", status);
    char error[256];
    status = kst_sim_play(scenario, len, argv[1], error, sizeof error);
    free(scenario);
    if (status != KST_OK) {
      fprintf(stderr, "host: %s\n", error);
      return 1;
    }
  }
  for (;;) {
    kst_event ev;
    int status = kst_wait_event(&ev, 5000);
    if (status == KST_ETIMEDOUT) {
      if (argc > 1) return 0; /* the scenario is over */
      continue;
    }
    if (status != KST_OK) return fail("kst_wait_event", status);
    switch (ev.code) {
      case KST_EV_RING: printf("box %d line %d: ring %d\n", ev.device, ev.line, ev.value); break;
      case KST_EV_CALLER_ID:
        if (ev.number_absence == KST_ABSENT_PRIVATE)
          printf("box %d line %d: a private caller\n", ev.device, ev.line);
        else
          printf("box %d line %d: caller %s (%s) \"%s\"\n", ev.device, ev.line, ev.number,
                 ev.number_standard, ev.name);
        break;
      case KST_EV_HOOK_OFF: printf("box %d line %d: off hook\n", ev.device, ev.line); break;
      case KST_EV_HOOK_ON: printf("box %d line %d: on hook\n", ev.device, ev.line); break;
      case KST_EV_DIAL_NUMBER: printf("box %d line %d: dialled %s\n", ev.device, ev.line, ev.number); break;
      case KST_EV_MISSED_CALL: printf("box %d line %d: missed call\n", ev.device, ev.line); break;
      case KST_EV_DEVICE_CONNECT: printf("box %d connected\n", ev.device); break;
      case KST_EV_DEVICE_DISCONNECT: printf("box %d disconnected\n", ev.device); break;
      default: printf("box %d line %d: event %d\n", ev.device, ev.line, ev.code); break;
    }
    fflush(stdout);
  }
}
