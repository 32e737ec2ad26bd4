// SPDX-License-Identifier: Apache-2.0
/* A Windows host as an SDK user writes it: DllKestrune.h and an import
 * library, no LoadLibrary. It takes a virtual box's ring and caller ID through
 * the classic table, and checks a WideString and an AnsiString result. */
#include <DllKestrune.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static int failures;

#define CHECK(cond)                                                     \
  do {                                                                  \
    if (!(cond)) {                                                      \
      ++failures;                                                       \
      printf("FAILED %s:%d: %s\n", __FILE__, __LINE__, #cond);          \
    }                                                                   \
  } while (0)

/* A message box would block a headless run; every text is a failure here. */
static void KST_CALL OnMessage(const char* utf8, void* user) {
  (void)user;
  printf("FAILED: the library reported \"%s\"\n", utf8);
  ++failures;
}

static const char kScenario[] =
    "plug office\n"
    "wait 200ms\n"
    "ring office 1\n"
    "callerid office 1 mdmf number=09121234567 name=\"Sara Ahmadi\" date=12131530\n";

int main(void) {
  kst_set_message_handler(OnMessage, NULL);
  CHECK(strcmp(kst_version(), KESTRUNE_EXPECTED_VERSION) == 0);

  char error[256] = "";
  CHECK(kst_sim_enable() == KST_OK);
  CHECK(kst_sim_play(kScenario, sizeof kScenario - 1, "sdk-host", error, sizeof error) == KST_OK);

  int16_t code = 0;
  int16_t ringLine = -1;
  const DWORD deadline = GetTickCount() + 10000;
  while (code != KST_EV_CALLER_ID && GetTickCount() < deadline) {
    code = GetNewAnswer(0);
    if (code == KST_EV_RING) {
      int16_t device = -1, third = -1;
      GetRing(&device, &ringLine, &third);
    } else if (code == 0) {
      Sleep(20);
    }
  }
  CHECK(code == KST_EV_CALLER_ID);
  CHECK(ringLine == 1);

  uint8_t number[256] = {0};
  int16_t device = -1, line = -1;
  GetCallerID(&device, &line, number);
  CHECK(line == 1);
  CHECK(strcmp((const char*)number, "09121234567") == 0);

  kst_widestring version = NULL;
  CHECK(GetVerDll(&version) == &version);
  CHECK(version != NULL && wcscmp(version, L"ZQ-Dll-1402.09.27") == 0);
  SysFreeString(version);

  char* data = kst_ansi_new("+98 912 123 4567", 16);
  char* standard = NULL;
  CHECK(MakeStandardFormatFormData(&standard, data) == &standard);
  CHECK(standard != NULL && kst_ansi_len(standard) == 11 && strcmp(standard, "09121234567") == 0);
  kst_ansi_release(standard);
  kst_ansi_release(data);

  printf(failures ? "%d checks failed\n" : "all checks passed\n", failures);
  return failures != 0;
}
