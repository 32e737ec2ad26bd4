// SPDX-License-Identifier: Apache-2.0
#include "tests/kernel/UhidBox.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kestrune {
namespace {

constexpr std::uint16_t kVendorId = 0x16D0;
constexpr std::uint16_t kProductId = 0x0D25;

// Vendor usage page 0xFF00, one application collection holding a single
// feature report of eight bytes, without report ID.
constexpr std::uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // usage page (vendor defined 0xFF00)
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection (application)
    0x09, 0x02,        //   usage 2
    0x15, 0x00,        //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,        //   report size 8 bits
    0x95, 0x08,        //   report count 8
    0xB1, 0x02,        //   feature (data, variable, absolute)
    0xC0,              // end collection
};

// The box has one report: a feature report, numbered 0 as it has no report ID.
bool IsTheFeatureReport(std::uint8_t type, std::uint8_t number) {
  return type == UHID_FEATURE_REPORT && number == 0;
}

}  // namespace

UhidBox::UhidBox() : fd_(::open("/dev/uhid", O_RDWR | O_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open /dev/uhid");
}

UhidBox::~UhidBox() {
  Unplug();
  ::close(fd_);
}

void UhidBox::Send(const void* event, std::size_t size) {
  if (::write(fd_, event, size) != static_cast<ssize_t>(size))
    throw std::system_error(errno, std::generic_category(), "write /dev/uhid");
}

void UhidBox::Plug() {
  if (box_) return;
  uhid_event event{};
  event.type = UHID_CREATE2;
  std::strcpy(reinterpret_cast<char*>(event.u.create2.name), "Kestrune uhid box");
  event.u.create2.rd_size = sizeof kReportDescriptor;
  std::memcpy(event.u.create2.rd_data, kReportDescriptor, sizeof kReportDescriptor);
  event.u.create2.bus = BUS_USB;
  event.u.create2.vendor = kVendorId;
  event.u.create2.product = kProductId;
  Send(&event, sizeof event);
  box_.emplace(1, "uhid");
}

void UhidBox::Unplug() {
  if (!box_) return;
  uhid_event event{};
  event.type = UHID_DESTROY;
  Send(&event, sizeof event);
  box_.reset();
}

void UhidBox::QueueMessage(std::span<const std::uint8_t> message) {
  if (box_) box_->QueueMessage(message);
}

void UhidBox::Silence() {
  if (!box_) return;
  for (int command = 0; command <= 0xFF; ++command) box_->SetReply(static_cast<std::uint8_t>(command), {});
}

void UhidBox::Serve() {
  uhid_event request{};
  if (::read(fd_, &request, sizeof request) <= 0 || !box_) return;
  uhid_event reply{};
  if (request.type == UHID_GET_REPORT) {
    const auto& get = request.u.get_report;
    reply.type = UHID_GET_REPORT_REPLY;
    reply.u.get_report_reply.id = get.id;
    if (!IsTheFeatureReport(get.rtype, get.rnum)) {
      reply.u.get_report_reply.err = EIO;
    } else {
      const VirtualBox::Report report = box_->CurrentReport();
      reply.u.get_report_reply.size = report.size();
      std::copy(report.begin(), report.end(), reply.u.get_report_reply.data);
    }
  } else if (request.type == UHID_SET_REPORT) {
    const auto& set = request.u.set_report;
    reply.type = UHID_SET_REPORT_REPLY;
    reply.u.set_report_reply.id = set.id;
    if (!IsTheFeatureReport(set.rtype, set.rnum) || set.size != kFeatureReportSize ||
        set.data[0] != 0) {
      reply.u.set_report_reply.err = EIO;
    } else {
      VirtualBox::Report report;
      std::copy_n(set.data, report.size(), report.begin());
      box_->Write(report);
    }
  } else {
    return;  // start, stop, open, close and output need no answer
  }
  Send(&reply, sizeof reply);
}

}  // namespace kestrune
