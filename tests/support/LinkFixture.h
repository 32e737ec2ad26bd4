// SPDX-License-Identifier: Apache-2.0
#pragma once
// A device link over a scripted HID stack, on a manual clock, with the
// messages it hands on and the texts it shows captured.

#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Kestrune/device/DeviceLink.h"
#include "Kestrune/events/EventStore.h"
#include "tests/support/FakePlatform.h"

namespace kestrune::testing {

template <typename Backend>
struct LinkFixture {
  Backend hid;
  EventStore events;
  ManualClock clock;
  std::atomic<std::int32_t> selectedDevice{1};
  std::vector<std::pair<int, Bytes>> messages;
  std::vector<std::string> shown;
  DeviceLink link{hid,
                  events,
                  clock,
                  selectedDevice,
                  [this](int device, Bytes message) {
                    link.CaptureReply(device, message);
                    messages.emplace_back(device, std::move(message));
                  },
                  [this](std::string_view text) { shown.emplace_back(text); }};

  // The records queued since the last call, oldest first.
  std::vector<Bytes> TakeRecords() {
    std::vector<Bytes> records;
    while (events.QueuedEvents() > 0) {
      events.NextEventCode();
      records.push_back(events.CurrentEvent());
    }
    return records;
  }
  std::vector<std::pair<int, Bytes>> TakeMessages() { return std::exchange(messages, {}); }
};

}  // namespace kestrune::testing
