// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/sim/VirtualBox.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace kestrune {
namespace {

constexpr std::size_t kDataBytesPerReport = kFeatureReportSize - 2;

VirtualBox::Message WithHeader(std::uint8_t code, std::span<const std::uint8_t> payload) {
  VirtualBox::Message message(payload.size() + 2);
  message[0] = code;
  message[1] = static_cast<std::uint8_t>(message.size());
  std::copy(payload.begin(), payload.end(), message.begin() + 2);
  return message;
}

}  // namespace

VirtualBox::VirtualBox(int number, std::string identity)
    : identity_(std::move(identity)), number_(number) {
  // A recognisable factory block: byte k holds k.
  std::iota(defaults_.begin(), defaults_.end(), std::uint8_t{0});
  settings_ = defaults_;
}

void VirtualBox::QueueMessage(std::span<const std::uint8_t> message) {
  for (std::size_t offset = 0; offset < message.size(); offset += kDataBytesPerReport) {
    Report report{0, nextSequence_};
    const std::size_t count = std::min(kDataBytesPerReport, message.size() - offset);
    std::copy_n(message.begin() + offset, count, report.begin() + 2);
    outgoing_.push_back(report);
    nextSequence_ = nextSequence_ == 255 ? 1 : nextSequence_ + 1;
  }
}

void VirtualBox::OfferReport(const Report& report) { offered_ = report; }

void VirtualBox::SetReply(std::uint8_t command, Message message) {
  replies_[command] = std::move(message);
}

VirtualBox::Report VirtualBox::CurrentReport() const {
  if (offered_) return *offered_;
  return outgoing_.empty() ? Report{} : outgoing_.front();
}

void VirtualBox::Write(const Report& report) {
  if (std::all_of(report.begin(), report.end(), [](std::uint8_t b) { return b == 0; })) {
    Acknowledge();
    return;
  }
  Command command;
  std::copy(report.begin() + 1, report.end(), command.begin());
  commands_.push_back(command);
  Answer(command);
}

void VirtualBox::Acknowledge() {
  if (offered_) {
    offered_.reset();
  } else if (!outgoing_.empty()) {
    outgoing_.pop_front();
  }
}

void VirtualBox::Answer(const Command& command) {
  auto custom = replies_.find(command[0]);
  QueueMessage(custom != replies_.end() ? custom->second : DefaultReply(command));
}

VirtualBox::Message VirtualBox::DefaultReply(const Command& command) {
  const std::size_t block = command[1];
  switch (command[0]) {
    case 1: {
      const std::uint8_t payload[] = {static_cast<std::uint8_t>(number_ >> 16),
                                      static_cast<std::uint8_t>(number_ >> 8),
                                      static_cast<std::uint8_t>(number_),
                                      4,
                                      0x14,
                                      0x02,
                                      0x09,
                                      0x27,
                                      0x00,
                                      0x01};
      return WithHeader(180, payload);
    }
    case 4:
      return WithHeader(181, settings_);
    case 5:
    case 10: {
      auto& target = command[0] == 5 ? settings_ : defaults_;
      if (block * kBlockSize < kSettingsSize) {
        std::copy_n(command.begin() + 2, kBlockSize, target.begin() + block * kBlockSize);
      }
      return WithHeader(184, {});
    }
    case 6:
      return WithHeader(182, std::span(&deviceNumber_, 1));
    case 7:
      deviceNumber_ = command[1];
      return WithHeader(183, {});
    case 8:
      settings_ = defaults_;
      return WithHeader(185, {});
    case 9: {
      const std::uint8_t lines[] = {1, 1, 1, 1};
      return WithHeader(186, lines);
    }
    default:
      return {};
  }
}

}  // namespace kestrune
