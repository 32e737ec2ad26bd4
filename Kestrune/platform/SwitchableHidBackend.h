// SPDX-License-Identifier: Apache-2.0
#pragma once
// A HidBackend that forwards to another, which may be swapped for a different
// one before the device link first uses it (the library puts its virtual
// boxes in place of the system's HID stack this way).
//
// Threads: as HidBackend. Replace must not run while any call is forwarded;
// whoever calls it orders it before the first use (the library does so under
// its start lock, before the poll worker exists).

#include <memory>

#include "Kestrune/platform/HidBackend.h"

namespace kestrune {

class SwitchableHidBackend final : public HidBackend {
 public:
  explicit SwitchableHidBackend(std::unique_ptr<HidBackend> initial)
      : current_(std::move(initial)) {}

  // The backend that calls go to now.
  HidBackend& Current() { return *current_; }
  void Replace(std::unique_ptr<HidBackend> next) { current_ = std::move(next); }

  Enumeration Enumerate() override { return current_->Enumerate(); }
  HidHandle Open(const std::string& path) override { return current_->Open(path); }
  void Close(HidHandle handle) override { current_->Close(handle); }
  bool GetFeature(HidHandle handle, std::uint8_t report[kFeatureReportSize]) override {
    return current_->GetFeature(handle, report);
  }
  bool SetFeature(HidHandle handle, const std::uint8_t report[kFeatureReportSize]) override {
    return current_->SetFeature(handle, report);
  }

 private:
  std::unique_ptr<HidBackend> current_;
};

}  // namespace kestrune
