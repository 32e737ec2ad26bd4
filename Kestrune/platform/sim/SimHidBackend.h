// SPDX-License-Identifier: Apache-2.0
#pragma once
// Virtual boxes behind the HidBackend interface: boxes are plugged in and
// pulled out by calls instead of by hand, and are listed, opened and read like
// USB boxes (vendor 0x16D0, product 0x0D25, path "sim:<box>"). Boxes are
// listed in the order they were plugged in. See VirtualBox for what a box
// sends and how it answers.
//
// Threads: any; every call is serialised on one lock. A handle to a box that
// was pulled out stays valid to close, and reads and writes on it fail.

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Kestrune/platform/HidBackend.h"
#include "Kestrune/platform/sim/VirtualBox.h"

namespace kestrune {

class SimHidBackend final : public HidBackend {
 public:
  // Attaches a box and returns its number (> 0), or 0 when a box with that
  // identity is attached already. An empty identity gets one of the box's own.
  int Plug(std::string identity);
  // false for a box that is not attached. The same holds for the calls below.
  bool Unplug(int box);
  bool QueueMessage(int box, std::span<const std::uint8_t> message);
  bool OfferReport(int box, const VirtualBox::Report& report);
  bool SetReply(int box, std::uint8_t command, VirtualBox::Message message);
  std::optional<std::vector<VirtualBox::Command>> Commands(int box);

  Enumeration Enumerate() override;
  HidHandle Open(const std::string& path) override;
  void Close(HidHandle handle) override;
  bool GetFeature(HidHandle handle, std::uint8_t report[kFeatureReportSize]) override;
  bool SetFeature(HidHandle handle, const std::uint8_t report[kFeatureReportSize]) override;

 private:
  // Requires mutex_. Null when the box is not attached.
  VirtualBox* Find(int box);
  VirtualBox* FindByHandle(HidHandle handle);

  std::mutex mutex_;
  int nextBox_ = 1;
  std::map<int, VirtualBox> boxes_;
  HidHandle nextHandle_ = 1;
  std::map<HidHandle, int> handles_;
};

}  // namespace kestrune
