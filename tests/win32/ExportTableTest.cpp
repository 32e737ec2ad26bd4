// SPDX-License-Identifier: Apache-2.0
// Every export of DllKestrune.def, resolved by name and called as a 32-bit
// host calls it, with the stack pointer checked after each call.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <array>
#include <functional>
#include <map>
#include <string>

#include "tests/win32/HostDll.h"
#include "tests/win32/StdcallProbe.h"

namespace kestrune::win32test {
namespace {

struct DefExport {
  const char* name;
  std::uint32_t argumentBytes;
};
// Generated from DllKestrune.def: { "Name", N },
constexpr DefExport kDefExports[] = {
#include "DefExports.inc"
};

// A port that nothing listens on: one the system handed out and took back.
std::uint16_t UnusedPort() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(probe);
  return ntohs(address.sin_port);
}

TEST(ExportTable, EveryNameIsExportedUndecorated) {
  for (const DefExport& entry : kDefExports) {
    SCOPED_TRACE(entry.name);
    EXPECT_NE(ExportAddress(entry.name), nullptr);
    const std::string decorated = std::string(entry.name) + "@" + std::to_string(entry.argumentBytes);
    EXPECT_EQ(ExportAddress(decorated.c_str()), nullptr);
    EXPECT_EQ(ExportAddress(std::string("_").append(decorated).c_str()), nullptr);
    EXPECT_EQ(ExportAddress(std::string("_").append(entry.name).c_str()), nullptr);
  }
}

TEST(ExportTable, TheStackCheckSeesAPopCountThatDoesNotMatch) {
  // GetListDevice takes no argument: pushing one leaves 4 bytes behind.
  EXPECT_EQ(CallStdcall(ExportAddress("GetListDevice"), {0x1234}).stackDelta, -4);
}

// Scratch that the exports may write through.
struct Scratch {
  std::int16_t device = 0, line = 0, third = 0;
  std::array<std::uint8_t, 512> number{};
  kst_bstr wide = nullptr;
  char* ansi = nullptr;
  char normalised[64] = {};
  void* classObject = reinterpret_cast<void*>(1);
  CLSID clsid{};
  IID iid{};
};

// Arguments for the exports that need valid pointers or chosen values; any
// other export gets zeros, which its arguments accept.
std::map<std::string, std::vector<std::uint32_t>> ChosenArguments(Scratch& s,
                                                                  std::uint16_t port) {
  static const char kHost[] = "127.0.0.1";
  static const char kNumber[] = "0912 123 4567";
  static const char kPeers[] =
      "127.0.0.0/8 ::1 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16 169.254.0.0/16 fc00::/7 fe80::/10";
  static const std::uint8_t kSendData[] = {1, 2, 3};
  const std::uint32_t device = Slot(&s.device), line = Slot(&s.line), third = Slot(&s.third);
  const std::uint32_t number = Slot(s.number.data());
  return {
      {"Select_Dev", {1}},
      {"GetVerDll", {Slot(&s.wide)}},
      {"Get_Setting", {Slot(&s.ansi)}},
      {"GetHockOff", {device, line}},
      {"GetMissedCall", {device, line, third}},
      {"GetHockOn", {device, line, third}},
      {"GetAnswer", {device, line}},
      {"GetLineDisconnect", {device, line}},
      {"GetRing", {device, line, third}},
      {"GetDialNumber", {device, line, number}},
      {"GetDialNumber2", {device, line, number}},
      {"GetCallerID", {device, line, number}},
      {"GetCallerIDStandard", {device, line, number}},
      {"GetDeviceDisConnect", {device}},
      {"GetDeviceConnect", {device, line, third}},
      {"SendLastCommandToNetwork", {Slot(kHost)}},
      {"GetFirmware_Ver", {Slot(&s.wide)}},
      {"SetDeviceNumber", {1}},
      {"GetLineStatus", {Slot(&s.wide)}},
      {"GetEncodeCaller", {Slot(&s.wide), device}},
      {"GetNewCode", {Slot(&s.wide)}},
      {"GetVerDevice", {Slot(&s.wide)}},
      {"MakeStandardFormatFormData", {Slot(&s.ansi), 0}},
      {"Get_Line_NO", {Slot(&s.wide)}},
      {"SetCommunicationPort", {port}},
      {"SendData", {Slot(kSendData), 2}},
      {"kst_set_message_handler", {Slot(reinterpret_cast<void*>(&RecordMessage)), 0}},
      {"kst_normalise_number",
       {Slot(kNumber), sizeof kNumber - 1, Slot(s.normalised), sizeof s.normalised}},
      {"kst_relay_allow", {Slot(kPeers)}},
      {"kst_sim_plug", {Slot(kBoxIdentity)}},  // already attached: refused, nothing changes
      {"kst_sim_offer_report", {0, number}},    // no box 0: refused
      {"DllGetClassObject", {Slot(&s.clsid), Slot(&s.iid), Slot(&s.classObject)}},
  };
}

// Releases what a call left in the scratch variables or returned.
void ReleaseResults(const std::string& name, Scratch& s, std::uint32_t eax) {
  SysFreeString(reinterpret_cast<BSTR>(s.wide));
  s.wide = nullptr;
  auto release = KST_EXPORT(kst_ansi_release);
  release(s.ansi);
  s.ansi = nullptr;
  if (name == "kst_bstr_alloc") SysFreeString(reinterpret_cast<BSTR>(eax));
  if (name == "kst_ansi_new") release(reinterpret_cast<char*>(eax));
}

TEST(ExportTable, EveryExportPopsExactlyItsArguments) {
  // The relay send goes where nothing listens, and the relay listener moves
  // there, so the library never relays to itself.
  const std::uint16_t port = UnusedPort();
  KST_EXPORT(SetCommunicationPort)(port);
  Scratch scratch;
  const auto chosen = ChosenArguments(scratch, port);
  for (const DefExport& entry : kDefExports) {
    SCOPED_TRACE(entry.name);
    auto found = chosen.find(entry.name);
    const std::vector<std::uint32_t> args = found != chosen.end()
                                                ? found->second
                                                : std::vector<std::uint32_t>(entry.argumentBytes / 4);
    ASSERT_EQ(args.size() * 4, entry.argumentBytes) << "the test's arguments disagree with the .def";
    const void* function = ExportAddress(entry.name);
    ASSERT_NE(function, nullptr);
    const ProbedCall call = CallStdcall(function, args);
    EXPECT_EQ(call.stackDelta, 0);
    ReleaseResults(entry.name, scratch, call.eax);
  }
  DrainEvents();
}

TEST(ComServer, NoClassIsRegisteredAndEveryEntryPointSucceeds) {
  void* object = reinterpret_cast<void*>(1);
  CLSID clsid{};
  IID iid{};
  EXPECT_EQ(Export<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>("DllGetClassObject")(clsid, iid,
                                                                                      &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Export<HRESULT(WINAPI*)()>("DllCanUnloadNow")(), S_OK);
  EXPECT_EQ(Export<HRESULT(WINAPI*)()>("DllRegisterServer")(), S_OK);
  EXPECT_EQ(Export<HRESULT(WINAPI*)()>("DllUnregisterServer")(), S_OK);
  auto install = Export<HRESULT(WINAPI*)(BOOL, LPCWSTR)>("DllInstall");
  EXPECT_EQ(install(TRUE, L""), S_OK);
  EXPECT_EQ(install(FALSE, L""), S_OK);
}

}  // namespace
}  // namespace kestrune::win32test
