// SPDX-License-Identifier: Apache-2.0
// The export table of the built shared library, as a host sees it.
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <span>
#include <string>

#include "DllKestrune/ClassicExports.h"

namespace {

constexpr std::array kWorkingExports = {
    "Select_Dev", "Dev_Count", "GetVerDll", "Get_Setting", "Set_Setting", "SetDefaultSetting",
    "Default_Factory", "GetHockOff", "GetMissedCall", "GetHockOn", "GetAnswer",
    "GetLineDisconnect", "GetRing", "GetDialNumber", "GetDialNumber2", "GetCallerID",
    "GetCallerIDStandard", "GetDeviceDisConnect", "GetDeviceConnect", "GetNewAnswer",
    "SendLastCommandToNetwork", "GetFirmware_Ver", "GetDeviceNumber", "SetDeviceNumber",
    "GetLineStatus", "GetEncodeCaller", "GetNewCode", "GetVerDevice",
    "MakeStandardFormatFormData", "Get_Line_NO", "SetCommunicationPort", "SetIpServer",
    "TestDll"};

constexpr std::array kNoOpExports = {
    "Set_Password", "Network_Setting", "GetOffline", "GetOfflineData", "GetTransactionPOS",
    "GetNextCMDString", "GetNextCMD", "GetListDevice", "GetVerDeviceC", "GetLastStatus",
    "GetOfflineWithoutDeleteData", "GetOfflineWithDontDeleteData", "Save_Offline",
    "GetOfflineWithDeleteData", "ShowNumber_Info", "SetSaveCallerIdAllNumber_Enable",
    "SetSaveCallerIdAllNumber_Disable", "Get_CMDToCom", "SetLed", "SendData",
    "SendNumberToPosDevice", "SetModTestInit", "SetNetworkInit", "SetInit",
    "ChangeProtocolString", "TestSaveFile", "CIDR_Info", "CIDR_SaveLine", "CIDR_PlayLine",
    "Get_Offline", "ZQ_Print", "Send_CMDToCom", "Tester_Enable"};

constexpr std::array kModernExports = {
    "kst_version",   "kst_set_message_handler", "kst_normalise_number", "kst_bstr_alloc",
    "kst_bstr_free", "kst_bstr_len",            "kst_ansi_new",         "kst_ansi_release",
    "kst_ansi_len",  "kst_relay_allow", "kst_relay_listener_off", "kst_relay_listening",         "kst_sim_enable",       "kst_sim_plug",
    "kst_sim_unplug", "kst_sim_queue_message",  "kst_sim_offer_report", "kst_sim_set_reply",
    "kst_sim_commands", "kst_strerror"};

std::u16string Read(kst_bstr text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), kst_bstr_len(text));
}

std::string AnsiText(const char* text) { return std::string(text, kst_ansi_len(text)); }

TEST(ExportTable, EveryExportResolvesByItsPlainName) {
  void* library = dlopen(KESTRUNE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const auto& table : {std::span<const char* const>(kWorkingExports),
                            std::span<const char* const>(kNoOpExports),
                            std::span<const char* const>(kModernExports)}) {
    for (const char* name : table) EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  EXPECT_EQ(kWorkingExports.size(), 33u);
  EXPECT_EQ(kNoOpExports.size(), 33u);
  dlclose(library);
}

TEST(ExportTable, GetVerDllReplacesTheHostsOldValue) {
  kst_bstr version = kst_bstr_alloc(reinterpret_cast<const std::uint16_t*>(u"old"), 3);
  EXPECT_EQ(GetVerDll(&version), &version);
  EXPECT_EQ(Read(version), u"ZQ-Dll-1402.09.27");
  kst_bstr_free(version);
}

TEST(ExportTable, MakeStandardFormatFormDataReadsItsArgumentAndOwnsItsResult) {
  char* data = kst_ansi_new("+98 912 123 4567", 16);
  char* result = kst_ansi_new("host's old value", 16);
  char* hostOld = result;

  EXPECT_EQ(MakeStandardFormatFormData(&result, data), &result);
  EXPECT_EQ(AnsiText(result), "09121234567");
  EXPECT_EQ(AnsiText(hostOld), "host's old value") << "the host's block is not freed";
  EXPECT_EQ(AnsiText(data), "+98 912 123 4567");

  // Handing the library's block back frees it; LeakSanitizer would report it otherwise.
  MakeStandardFormatFormData(&result, data);
  EXPECT_EQ(AnsiText(result), "09121234567");
  kst_ansi_release(result);
  kst_ansi_release(hostOld);
  kst_ansi_release(data);
}

TEST(ExportTable, NullOutPointersAreWrittenNothing) {
  GetRing(nullptr, nullptr, nullptr);
  GetDeviceConnect(nullptr, nullptr, nullptr);
  GetCallerID(nullptr, nullptr, nullptr);
  EXPECT_EQ(GetVerDll(nullptr), nullptr);
  EXPECT_EQ(MakeStandardFormatFormData(nullptr, nullptr), nullptr);
  std::int16_t second = 7, third = 7;
  GetDeviceConnect(nullptr, &second, &third);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(third, 0);
}

TEST(ExportTable, EveryModernErrorCodeHasItsOwnText) {
  std::set<std::string> texts;
  for (int code : {KST_OK, KST_EINVAL, KST_ENOSPC, KST_ETIMEDOUT, KST_ESTATE, KST_EREFUSED,
                   KST_EUNREACHABLE}) {
    std::string text = kst_strerror(code);
    EXPECT_NE(text, kst_strerror(-1000)) << code;
    EXPECT_TRUE(texts.insert(text).second) << code << " shares its text: " << text;
  }
  EXPECT_STREQ(kst_strerror(KST_ENOSPC), "the caller's buffer is too small");
  EXPECT_STREQ(kst_strerror(-7), "unknown error code");
  EXPECT_STREQ(kst_strerror(1), "unknown error code");
}

TEST(ExportTable, TheHeaderVersionIsTheLibrarys) {
  EXPECT_EQ(std::to_string(KST_VERSION_MAJOR) + "." + std::to_string(KST_VERSION_MINOR) + "." +
                std::to_string(KST_VERSION_PATCH),
            kst_version());
  static_assert(KST_VERSION >= KST_MAKE_VERSION(1, 1, 0));
  static_assert(KST_MAKE_VERSION(1, 2, 0) > KST_MAKE_VERSION(1, 1, 255));
}

TEST(ExportTable, ModernNormaliseReportsASmallBuffer) {
  char out[12];
  EXPECT_EQ(kst_normalise_number("0912 123 4567", 13, out, sizeof out), 11);
  EXPECT_STREQ(out, "09121234567");
  EXPECT_EQ(kst_normalise_number("0912 123 4567", 13, out, 11), KST_ENOSPC);
  EXPECT_EQ(kst_normalise_number(nullptr, 3, out, sizeof out), KST_EINVAL);
}

TEST(ExportTable, TestDllShowsItsTextThroughTheHostHandler) {
  static std::string shown;
  kst_set_message_handler([](const char* text, void*) { shown = text; }, nullptr);
  TestDll();
  kst_set_message_handler(nullptr, nullptr);
  EXPECT_EQ(shown, "Velkaran .co");
}

std::string OutputOf(const std::string& command) {
  FILE* process = popen((command + " 2>&1").c_str(), "r");
  if (!process) return "cannot run " + command;
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, process)) output += buffer;
  EXPECT_EQ(pclose(process), 0) << command;
  return output;
}

TEST(ExportTable, AnotherProcessLoadedMeanwhileSeesTheLoadGuard) {
  // This process holds the guard since the library was loaded; the probe,
  // started now, loads the same library in a second process.
  EXPECT_EQ(OutputOf(KESTRUNE_CLASSIC_VERSION_PROBE_PATH), "DLL already loaded\n");
}

TEST(ExportTable, TheToolsVersionNeverTakesTheLoadGuard) {
  // Held here, as a running service holds it: the tool's version still says
  // the versions, not the guard's text.
  const std::string version = KESTRUNE_VERSION;
  const std::string said = "kestrune " + version + " (library " + version + ")\n";
  EXPECT_EQ(OutputOf(KESTRUNE_CLI_PATH " version"), said);
  EXPECT_EQ(OutputOf(KESTRUNE_CLI_PATH " --version"), said);
}

TEST(ExportTable, TheToolsVersionLeavesTheLoadGuardAlone) {
  // Under a guard name of its own, whether a command touched the guard shows
  // as the guard's lock file: taking the guard, even for a moment, makes it.
  struct Case {
    const char* command;
    bool takesTheGuard;
  };
  for (const Case& c : {Case{"version", false}, Case{"--version", false}, Case{"normalise 0912", true}}) {
    const std::string name = "kestrune-version-test-" + std::to_string(::getpid());
    const std::string lockFile = "/tmp/kestrune-guard-" + name + ".lock";
    std::remove(lockFile.c_str());
    OutputOf("KESTRUNE_LOAD_GUARD=" + name + " " KESTRUNE_CLI_PATH " " + c.command);
    EXPECT_EQ(::access(lockFile.c_str(), F_OK) == 0, c.takesTheGuard) << c.command;
    std::remove(lockFile.c_str());
  }
}

}  // namespace
