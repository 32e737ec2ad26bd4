// SPDX-License-Identifier: Apache-2.0
// The poll pass over one attached box whose feature reports are the input,
// 9 bytes per pass, and every message it completes through the decoder.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Kestrune/events/MessageDecoder.h"
#include "tests/support/FakeHidBackend.h"
#include "tests/support/LinkFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  testing::LinkFixture<testing::FakeHidBackend> f;
  MessageDecoder decoder(
      f.events, [](int, const Bytes&) {}, [](std::string_view) {});
  f.hid.SetInterfaces({testing::BoxInterface("A")});
  f.link.ResetReceiveState();
  f.link.DiscoverDevices();

  std::span<const std::uint8_t> input(data, size);
  while (input.size() >= kFeatureReportSize) {
    testing::Report report;
    std::copy_n(input.begin(), kFeatureReportSize, report.begin());
    f.hid.Offer("/dev/A", report);
    f.link.PollDevices();
    for (auto& [device, message] : f.TakeMessages()) decoder.DecodeDeviceMessage(device, message);
    input = input.subspan(kFeatureReportSize);
  }
  // The caller-ID getters' take removes every head, whatever its code.
  while (f.events.TakeHeadForCallerIdWithDetails()) {
  }
  return 0;
}
