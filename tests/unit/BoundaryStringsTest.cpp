// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DllKestrune/boundary/AnsiString.h"
#include "DllKestrune/boundary/WideString.h"

namespace kestrune {
namespace {

std::string Text(const char* ansi) {
  Bytes b = ReadAnsi(ansi);
  return std::string(b.begin(), b.end());
}

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(AnsiResults, StoresABlockWithCountMinusOneAndItsHeader) {
  AnsiResults results;
  char* variable = nullptr;
  results.Store(&variable, B("09121234567"), 28591);
  ASSERT_NE(variable, nullptr);
  AnsiHeader* header = HeaderOf(variable);
  EXPECT_EQ(header->refCount, -1);
  EXPECT_EQ(header->codePage, 28591);
  EXPECT_EQ(header->elementSize, 1);
  EXPECT_EQ(header->length, 11);
  EXPECT_STREQ(variable, "09121234567");
  results.Store(&variable, B(""), 28591);
  EXPECT_EQ(variable, nullptr) << "empty text is NULL, and the old block was freed";
}

TEST(AnsiResults, BlocksHandedBackAreFreedSoRepeatedCallsDoNotGrow) {
  AnsiResults results;
  char* variable = nullptr;
  for (int i = 0; i < 10000; ++i) results.Store(&variable, B(std::to_string(i)), 28591);
  EXPECT_EQ(Text(variable), "9999");
  EXPECT_EQ(results.HandedOut(), 1u);
  EXPECT_TRUE(results.Release(variable));
  EXPECT_EQ(results.HandedOut(), 0u);
}

TEST(AnsiResults, HostStringsAsOldValuesAreLeftExactlyAsTheyWere) {
  AnsiResults results;
  char* hostString = NewAnsiBlock(B("host"), 1252, 1);
  char* variable = hostString;
  results.Store(&variable, B("123"), 28591);
  EXPECT_EQ(Text(variable), "123");
  EXPECT_EQ(HeaderOf(hostString)->refCount, 1);
  EXPECT_EQ(Text(hostString), "host");
  EXPECT_FALSE(results.Release(hostString)) << "not the library's to free";
  FreeAnsiBlock(hostString);

  // A host constant (count -1) in static memory: never touched either.
  struct {
    AnsiHeader header{1252, 1, -1, 3};
    char text[4] = "abc";
  } constant;
  variable = constant.text;
  results.Store(&variable, B("456"), 28591);
  EXPECT_EQ(constant.header.refCount, -1);
  EXPECT_STREQ(constant.text, "abc");
}

TEST(ReadAnsi, ReadsArgumentsWithoutTouchingTheirCount) {
  char* arg = NewAnsiBlock(B("0912 123 4567"), 1252, 1);
  EXPECT_EQ(Text(arg), "0912 123 4567");
  EXPECT_EQ(HeaderOf(arg)->refCount, 1);
  EXPECT_EQ(Text(nullptr), "");
  FreeAnsiBlock(arg);
}

TEST(WideStrings, StoringReleasesTheOldValueAndEmptyIsNull) {
  WideStr variable = AllocWide(u"old");
  StoreWide(&variable, u"ZQ-Dll-1402.09.27");
  EXPECT_EQ(ReadWide(variable), u"ZQ-Dll-1402.09.27");
  EXPECT_EQ(WideLength(variable), 17u);
  EXPECT_EQ(variable[17], 0) << "zero-terminated";
  StoreWide(&variable, u"");
  EXPECT_EQ(variable, nullptr);
  StoreWide(nullptr, u"nowhere");  // a NULL variable address receives nothing
}

}  // namespace
}  // namespace kestrune
