// SPDX-License-Identifier: Apache-2.0
// The relay between this DLL under Wine and the native Linux library, over
// loopback, both ways. relay-both-ways.sh starts the native peer (relay_peer)
// and passes the two ports through the environment; without them the test is
// skipped, as when the program runs on its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/win32/HostDll.h"

namespace kestrune::win32test {
namespace {

std::uint16_t PortFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  return text ? static_cast<std::uint16_t>(std::atoi(text)) : 0;
}

TEST(NativeRelay, AnEventTravelsToTheNativeLibraryAndOneComesBack) {
  const std::uint16_t nativePort = PortFromEnvironment("KESTRUNE_NATIVE_PEER_PORT");
  const std::uint16_t winePort = PortFromEnvironment("KESTRUNE_WINE_PEER_PORT");
  if (nativePort == 0 || winePort == 0) GTEST_SKIP() << "run through relay-both-ways.sh";
  DrainEvents();

  // Listen on this side's port, then send to the native side's.
  KST_EXPORT(SetCommunicationPort)(winePort);
  KST_EXPORT(SetIpServer)(0);
  const unsigned char ring[] = {104, 4, 3, 1};
  ASSERT_EQ(KST_EXPORT(kst_sim_queue_message)(Box(), ring, sizeof ring), KST_OK);
  auto next = KST_EXPORT(GetNewAnswer);
  ASSERT_TRUE(Eventually([&] { return next(0) == 6; }));
  KST_EXPORT(SetCommunicationPort)(nativePort);
  EXPECT_EQ(KST_EXPORT(SendLastCommandToNetwork)("127.0.0.1"), 0);

  // The native peer answers with a hook-off on line 4 of its own box.
  ASSERT_TRUE(Eventually([&] { return next(0) == 4; }));
  std::int16_t device = -1, line = -1;
  KST_EXPORT(GetHockOff)(&device, &line);
  EXPECT_EQ(device, 1);
  EXPECT_EQ(line, 4);
}

}  // namespace
}  // namespace kestrune::win32test
