// SPDX-License-Identifier: Apache-2.0
// The event getters as a host calls them, on a library with no box attached:
// nothing qualifies, so only the writes that happen on every call are seen.
#include <gtest/gtest.h>

#include <array>

#include "DllKestrune/ClassicExports.h"

namespace {

constexpr std::int16_t kHostValue = -7;

struct HostVariables {
  std::int16_t device = kHostValue;
  std::int16_t line = kHostValue;
  std::int16_t third = kHostValue;
  std::array<std::uint8_t, 100> number;
  HostVariables() { number.fill('x'); }
  bool Untouched() const {
    std::array<std::uint8_t, 100> fresh;
    fresh.fill('x');
    return device == kHostValue && line == kHostValue && third == kHostValue && number == fresh;
  }
};

TEST(EventExports, GettersWithoutAQualifyingRecordLeaveTheHostsVariables) {
  HostVariables host;
  GetAnswer(&host.device, &host.line);
  GetHockOff(&host.device, &host.line);
  GetLineDisconnect(&host.device, &host.line);
  GetHockOn(&host.device, &host.line, &host.third);
  GetMissedCall(&host.device, &host.line, &host.third);
  GetRing(&host.device, &host.line, &host.third);
  GetDeviceDisConnect(&host.device);
  GetDialNumber(&host.device, &host.line, host.number.data());
  GetDialNumber2(&host.device, &host.line, host.number.data());
  GetCallerID(&host.device, &host.line, host.number.data());
  GetCallerIDStandard(&host.device, &host.line, host.number.data());
  EXPECT_TRUE(host.Untouched());
  EXPECT_EQ(GetNewAnswer(0), 0);
}

TEST(EventExports, GetDeviceConnectAlwaysZeroesItsSecondAndThird) {
  HostVariables host;
  GetDeviceConnect(&host.device, &host.line, &host.third);
  EXPECT_EQ(host.device, kHostValue);
  EXPECT_EQ(host.line, 0);
  EXPECT_EQ(host.third, 0);
}

TEST(EventExports, GetEncodeCallerReplacesTheHostsTextWithTheEmptyText) {
  kst_bstr text = kst_bstr_alloc(reinterpret_cast<const std::uint16_t*>(u"old"), 3);
  std::int16_t device = kHostValue;
  EXPECT_EQ(GetEncodeCaller(&text, &device), &text);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(device, kHostValue);
}

TEST(EventExports, GetNewCodeOnAnEmptyLogKeepsTheHostsText) {
  kst_bstr text = kst_bstr_alloc(reinterpret_cast<const std::uint16_t*>(u"old"), 3);
  kst_bstr before = text;
  EXPECT_EQ(GetNewCode(&text), 0);
  EXPECT_EQ(text, before);
  EXPECT_EQ(kst_bstr_len(text), 3u);
  kst_bstr_free(text);
}

TEST(EventExports, NullAddressesReceiveNothing) {
  GetAnswer(nullptr, nullptr);
  GetHockOn(nullptr, nullptr, nullptr);
  GetDialNumber(nullptr, nullptr, nullptr);
  GetCallerIDStandard(nullptr, nullptr, nullptr);
  GetDeviceDisConnect(nullptr);
  EXPECT_EQ(GetEncodeCaller(nullptr, nullptr), nullptr);
  EXPECT_EQ(GetNewCode(nullptr), 0);
}

}  // namespace
