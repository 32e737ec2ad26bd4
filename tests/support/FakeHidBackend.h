// SPDX-License-Identifier: Apache-2.0
#pragma once
// A scripted HID stack for tests: the interfaces a test lists, and for each
// interface (by path) the report its reads return until the test changes it,
// the reports written to it, and whether its reads fail or throw. Handles are
// watched: which are open, and whether any was used after it was closed.
//
// Threads: any; every call is serialised.

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Kestrune/platform/HidBackend.h"

namespace kestrune::testing {

using Report = std::array<std::uint8_t, kFeatureReportSize>;

// A box's interface whose path is its identity.
inline HidInterface BoxInterface(const std::string& identity) {
  return {"/dev/" + identity, identity, 0x16D0, 0x0D25};
}

class FakeHidBackend final : public HidBackend {
 public:
  void SetInterfaces(std::vector<HidInterface> interfaces) {
    std::lock_guard lock(mutex_);
    interfaces_ = std::move(interfaces);
    errorNumber_.reset();
  }
  void FailEnumeration(std::uint32_t errorNumber) {
    std::lock_guard lock(mutex_);
    errorNumber_ = errorNumber;
  }
  void SetNotices(std::vector<std::string> notices) {
    std::lock_guard lock(mutex_);
    notices_ = std::move(notices);
  }
  void FailOpen(const std::string& path) {
    std::lock_guard lock(mutex_);
    unopenable_.insert(path);
  }
  void Offer(const std::string& path, const Report& report) {
    std::lock_guard lock(mutex_);
    devices_[path].offered = report;
  }
  void FailReads(const std::string& path) {
    std::lock_guard lock(mutex_);
    devices_[path].failReads = true;
  }
  void ThrowOnRead(const std::string& path) {
    std::lock_guard lock(mutex_);
    devices_[path].throwOnRead = true;
  }
  // The reports written to the interface since the last call.
  std::vector<Report> TakeWritten(const std::string& path) {
    std::lock_guard lock(mutex_);
    return std::exchange(devices_[path].written, {});
  }
  std::size_t Reads(const std::string& path) {
    std::lock_guard lock(mutex_);
    return devices_[path].reads;
  }
  std::size_t Opens(const std::string& path) {
    std::lock_guard lock(mutex_);
    return devices_[path].opens;
  }
  // The paths of the handles open now, one entry per handle.
  std::multiset<std::string> OpenPaths() {
    std::lock_guard lock(mutex_);
    std::multiset<std::string> paths;
    for (const auto& [handle, path] : open_) paths.insert(path);
    return paths;
  }
  bool UsedAfterClose() {
    std::lock_guard lock(mutex_);
    return usedAfterClose_;
  }

  Enumeration Enumerate() override {
    std::lock_guard lock(mutex_);
    if (errorNumber_) return {std::nullopt, *errorNumber_, {}};
    return {interfaces_, 0, notices_};
  }
  HidHandle Open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    if (unopenable_.count(path)) return 0;
    ++devices_[path].opens;
    open_[nextHandle_] = path;
    return nextHandle_++;
  }
  void Close(HidHandle handle) override {
    std::lock_guard lock(mutex_);
    if (!open_.erase(handle)) usedAfterClose_ = true;
  }
  bool GetFeature(HidHandle handle, std::uint8_t report[kFeatureReportSize]) override {
    std::lock_guard lock(mutex_);
    Device* device = DeviceOf(handle);
    if (!device) return false;
    ++device->reads;
    if (device->throwOnRead) throw std::runtime_error("read failed");
    if (device->failReads) {
      // What a failed read may leave behind.
      std::fill_n(report, kFeatureReportSize, 0xEE);
      return false;
    }
    std::copy(device->offered.begin(), device->offered.end(), report);
    return true;
  }
  bool SetFeature(HidHandle handle, const std::uint8_t report[kFeatureReportSize]) override {
    std::lock_guard lock(mutex_);
    Device* device = DeviceOf(handle);
    if (!device) return false;
    Report written;
    std::copy_n(report, kFeatureReportSize, written.begin());
    device->written.push_back(written);
    return true;
  }

 private:
  struct Device {
    Report offered{};
    std::vector<Report> written;
    bool failReads = false;
    bool throwOnRead = false;
    std::size_t reads = 0;
    std::size_t opens = 0;
  };

  // Requires mutex_.
  Device* DeviceOf(HidHandle handle) {
    auto found = open_.find(handle);
    if (found == open_.end()) {
      usedAfterClose_ = true;
      return nullptr;
    }
    return &devices_[found->second];
  }

  std::mutex mutex_;
  std::vector<HidInterface> interfaces_;
  std::optional<std::uint32_t> errorNumber_;
  std::vector<std::string> notices_;
  std::set<std::string> unopenable_;
  std::map<std::string, Device> devices_;
  std::map<HidHandle, std::string> open_;
  HidHandle nextHandle_ = 1;
  bool usedAfterClose_ = false;
};

}  // namespace kestrune::testing
