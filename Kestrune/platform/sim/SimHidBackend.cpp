// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/sim/SimHidBackend.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace kestrune {
namespace {

constexpr std::string_view kPathPrefix = "sim:";
constexpr std::uint16_t kVendorId = 0x16D0;
constexpr std::uint16_t kProductId = 0x0D25;

}  // namespace

int SimHidBackend::Plug(std::string identity) {
  std::lock_guard lock(mutex_);
  const int box = nextBox_;
  if (identity.empty()) identity = "virtual-box-" + std::to_string(box);
  for (const auto& [number, attached] : boxes_) {
    if (attached.Identity() == identity) return 0;
  }
  ++nextBox_;
  boxes_.emplace(box, VirtualBox(box, std::move(identity)));
  return box;
}

bool SimHidBackend::Unplug(int box) {
  std::lock_guard lock(mutex_);
  return boxes_.erase(box) > 0;
}

bool SimHidBackend::QueueMessage(int box, std::span<const std::uint8_t> message) {
  std::lock_guard lock(mutex_);
  VirtualBox* found = Find(box);
  if (found) found->QueueMessage(message);
  return found;
}

bool SimHidBackend::OfferReport(int box, const VirtualBox::Report& report) {
  std::lock_guard lock(mutex_);
  VirtualBox* found = Find(box);
  if (found) found->OfferReport(report);
  return found;
}

bool SimHidBackend::SetReply(int box, std::uint8_t command, VirtualBox::Message message) {
  std::lock_guard lock(mutex_);
  VirtualBox* found = Find(box);
  if (found) found->SetReply(command, std::move(message));
  return found;
}

std::optional<std::vector<VirtualBox::Command>> SimHidBackend::Commands(int box) {
  std::lock_guard lock(mutex_);
  VirtualBox* found = Find(box);
  if (!found) return std::nullopt;
  return found->Commands();
}

HidBackend::Enumeration SimHidBackend::Enumerate() {
  std::lock_guard lock(mutex_);
  std::vector<HidInterface> interfaces;
  for (const auto& [box, attached] : boxes_) {
    interfaces.push_back({std::string(kPathPrefix) + std::to_string(box), attached.Identity(),
                          kVendorId, kProductId});
  }
  return {std::move(interfaces), 0, {}};
}

HidHandle SimHidBackend::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!path.starts_with(kPathPrefix)) return 0;
  int box = 0;
  const char* first = path.data() + kPathPrefix.size();
  const char* last = path.data() + path.size();
  if (std::from_chars(first, last, box).ptr != last || !Find(box)) return 0;
  const HidHandle handle = nextHandle_++;
  handles_.emplace(handle, box);
  return handle;
}

void SimHidBackend::Close(HidHandle handle) {
  std::lock_guard lock(mutex_);
  handles_.erase(handle);
}

bool SimHidBackend::GetFeature(HidHandle handle, std::uint8_t report[kFeatureReportSize]) {
  std::lock_guard lock(mutex_);
  VirtualBox* box = FindByHandle(handle);
  if (!box) return false;
  const VirtualBox::Report current = box->CurrentReport();
  std::copy(current.begin(), current.end(), report);
  return true;
}

bool SimHidBackend::SetFeature(HidHandle handle, const std::uint8_t report[kFeatureReportSize]) {
  std::lock_guard lock(mutex_);
  VirtualBox* box = FindByHandle(handle);
  if (!box) return false;
  VirtualBox::Report written;
  std::copy_n(report, kFeatureReportSize, written.begin());
  box->Write(written);
  return true;
}

VirtualBox* SimHidBackend::Find(int box) {
  auto found = boxes_.find(box);
  return found == boxes_.end() ? nullptr : &found->second;
}

VirtualBox* SimHidBackend::FindByHandle(HidHandle handle) {
  auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : Find(found->second);
}

}  // namespace kestrune
