// SPDX-License-Identifier: Apache-2.0
#pragma once
// A caller-ID box behind the kernel's uhid driver: while plugged in, the kernel
// sees a USB HID device (vendor 0x16D0, product 0x0D25) with one vendor-defined
// 8-byte feature report without report ID, and a /dev/hidrawN node for it.
// The box's protocol (reports, sequence numbers, acknowledgements, command
// replies) is VirtualBox's; this class only carries it over uhid.
//
// Feature requests carry the report ID in byte 0, so the box answers and
// expects 9 bytes, byte 0 being 0 (VirtualBox's reports are laid out so). A
// request for any other report, or a SET_REPORT of any other length, is
// refused with EIO, as a box stalls a request it cannot parse.
//
// Threads: none of its own; the owner serialises all calls. Owns the uhid file
// descriptor; destroying the object unplugs the box.

#include <optional>
#include <span>
#include <string>

#include "Kestrune/platform/sim/VirtualBox.h"

namespace kestrune {

class UhidBox {
 public:
  UhidBox();  // opens /dev/uhid; throws std::system_error when it cannot
  ~UhidBox();
  UhidBox(const UhidBox&) = delete;
  UhidBox& operator=(const UhidBox&) = delete;

  // Plug creates the device with a fresh box state; both do nothing when the
  // box is already in that state. Plug throws std::system_error on failure.
  void Plug();
  void Unplug();
  bool Plugged() const { return box_.has_value(); }

  void QueueMessage(std::span<const std::uint8_t> message);
  // From now on the box answers no command.
  void Silence();

  // The descriptor to poll for readability before calling Serve.
  int Descriptor() const { return fd_; }
  // Answers one pending kernel request, if any.
  void Serve();

 private:
  void Send(const void* event, std::size_t size);

  int fd_ = -1;
  std::optional<VirtualBox> box_;
};

}  // namespace kestrune
