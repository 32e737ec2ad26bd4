// SPDX-License-Identifier: Apache-2.0
// The string kinds at the boundary as a Windows host meets them: BSTRs from
// the allocator host and library share, AnsiStrings that the library never
// frees or counts unless it made them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/win32/HostDll.h"
#include "tests/win32/ImportSpy.h"
#include "tests/win32/StdcallProbe.h"

namespace kestrune::win32test {
namespace {

struct AnsiHeader {
  std::uint16_t codePage;
  std::uint16_t elementSize;
  std::int32_t refCount;
  std::int32_t length;
};

// An AnsiString as a Pascal host makes one: from the host's own heap.
char* HostAnsi(const std::string& text, std::int32_t refCount) {
  auto* block = static_cast<char*>(std::malloc(sizeof(AnsiHeader) + text.size() + 1));
  *reinterpret_cast<AnsiHeader*>(block) = {1252, 1, refCount, static_cast<std::int32_t>(text.size())};
  std::memcpy(block + sizeof(AnsiHeader), text.c_str(), text.size() + 1);
  return block + sizeof(AnsiHeader);
}
void FreeHostAnsi(char* text) { std::free(text - sizeof(AnsiHeader)); }
const AnsiHeader& HeaderOf(const char* text) {
  return *reinterpret_cast<const AnsiHeader*>(text - sizeof(AnsiHeader));
}

// A host's string constant: count -1, in read-only memory, never to be freed.
struct ConstantAnsi {
  AnsiHeader header;
  char text[16];
};
const ConstantAnsi kConstantNumber = {{1252, 1, -1, 13}, "0912 123 4567"};

std::u16string Read(kst_bstr text) {
  return text ? std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(reinterpret_cast<BSTR>(text))) : u"";
}

// MakeStandardFormatFormData(result, data), called as a host does, with the
// stack checked and EAX compared with the result variable's address.
void MakeStandard(char** result, const char* data) {
  const ProbedCall call =
      CallStdcall(ExportAddress("MakeStandardFormatFormData"), {Slot(result), Slot(data)});
  EXPECT_EQ(call.stackDelta, 0);
  EXPECT_EQ(call.eax, Slot(result)) << "the result variable is the first stack argument";
}

TEST(WideStringResult, ReplacesAndReleasesTheVariablesOldValue) {
  BSTR old = SysAllocString(L"old value");
  kst_bstr variable = reinterpret_cast<kst_bstr>(old);
  SysFreeStringSpy().Watch(old);
  const ProbedCall call = CallStdcall(ExportAddress("GetVerDll"), {Slot(&variable)});
  EXPECT_EQ(call.stackDelta, 0);
  EXPECT_EQ(call.eax, Slot(&variable)) << "the result variable is the first stack argument";
  EXPECT_EQ(Read(variable), u"ZQ-Dll-1402.09.27");
  EXPECT_EQ(SysFreeStringSpy().TimesFreed(), 1);
  SysFreeString(reinterpret_cast<BSTR>(variable));
}

TEST(WideStringResult, EmptyTextIsNull) {
  // No encoded-caller event is current: GetEncodeCaller's text is empty.
  DrainEvents();
  BSTR old = SysAllocString(L"old value");
  kst_bstr variable = reinterpret_cast<kst_bstr>(old);
  SysFreeStringSpy().Watch(old);
  std::int16_t device = -1;
  const ProbedCall call =
      CallStdcall(ExportAddress("GetEncodeCaller"), {Slot(&variable), Slot(&device)});
  EXPECT_EQ(call.stackDelta, 0);
  EXPECT_EQ(call.eax, Slot(&variable));
  EXPECT_EQ(variable, nullptr);
  EXPECT_EQ(SysFreeStringSpy().TimesFreed(), 1);
}

TEST(WideStringArgument, TheHostsStringIsLeftAndMayBeFreedAfterTheCall) {
  BSTR text = SysAllocString(L"receipt");
  SysFreeStringSpy().Watch(text);
  const ProbedCall call = CallStdcall(ExportAddress("ZQ_Print"), {0, 0, 0, Slot(text)});
  EXPECT_EQ(call.stackDelta, 0);
  EXPECT_EQ(SysFreeStringSpy().TimesFreed(), 0);
  EXPECT_EQ(Read(reinterpret_cast<kst_bstr>(text)), u"receipt");
  SysFreeString(text);
}

struct ArgumentCase {
  const char* name;
  std::int32_t refCount;
};
class AnsiArgument : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(AnsiArgument, KeepsItsCountAndIsNeverFreedByTheLibrary) {
  char* data = HostAnsi("0912 123 4567", GetParam().refCount);
  CrtFreeSpy().Watch(data - sizeof(AnsiHeader));
  char* result = nullptr;
  MakeStandard(&result, data);
  EXPECT_EQ(HeaderOf(data).refCount, GetParam().refCount);
  EXPECT_STREQ(data, "0912 123 4567");
  EXPECT_EQ(CrtFreeSpy().TimesFreed(), 0);
  // The host releases its string; the library's later calls do not notice.
  FreeHostAnsi(data);
  MakeStandard(&result, kConstantNumber.text);
  KST_EXPORT(kst_ansi_release)(result);
}

INSTANTIATE_TEST_SUITE_P(HostStrings, AnsiArgument,
                         ::testing::Values(ArgumentCase{"Constant", -1}, ArgumentCase{"Counted", 1}),
                         [](const auto& info) { return info.param.name; });

TEST(AnsiArgument, AConstantInReadOnlyMemoryIsOnlyRead) {
  char* result = nullptr;
  MakeStandard(&result, kConstantNumber.text);
  EXPECT_EQ(kConstantNumber.header.refCount, -1);
  ASSERT_NE(result, nullptr);
  KST_EXPORT(kst_ansi_release)(result);
}

TEST(AnsiResult, IsTheLibrarysConstantAndIsFreedWhenHandedBack) {
  char* result = nullptr;
  MakeStandard(&result, kConstantNumber.text);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(HeaderOf(result).refCount, -1);
  EXPECT_EQ(HeaderOf(result).elementSize, 1);
  EXPECT_EQ(static_cast<std::size_t>(HeaderOf(result).length), std::strlen(result));

  char* first = result;
  CrtFreeSpy().Watch(first - sizeof(AnsiHeader));
  MakeStandard(&result, kConstantNumber.text);
  EXPECT_EQ(CrtFreeSpy().TimesFreed(), 1) << "the block handed back is freed";
  CrtFreeSpy().Watch(result - sizeof(AnsiHeader));
  KST_EXPORT(kst_ansi_release)(result);
  EXPECT_EQ(CrtFreeSpy().TimesFreed(), 1);
}

TEST(AnsiResult, AHostsOldValueIsLeftAsItIs) {
  char* hostString = HostAnsi("host text", 1);
  char* result = hostString;
  CrtFreeSpy().Watch(hostString - sizeof(AnsiHeader));
  MakeStandard(&result, kConstantNumber.text);
  EXPECT_NE(result, hostString);
  EXPECT_EQ(CrtFreeSpy().TimesFreed(), 0);
  EXPECT_EQ(HeaderOf(hostString).refCount, 1);
  EXPECT_STREQ(hostString, "host text");
  FreeHostAnsi(hostString);
  KST_EXPORT(kst_ansi_release)(result);
}

TEST(AnsiResult, EmptyTextIsNull) {
  char* result = nullptr;
  MakeStandard(&result, nullptr);
  EXPECT_EQ(result, nullptr);
}

}  // namespace
}  // namespace kestrune::win32test
