// SPDX-License-Identifier: Apache-2.0
#pragma once
// Access to HID interfaces: the one thing the device link needs from the
// operating system's HID stack.
//
// Threads: Enumerate, Open and Close are called by the poll worker only.
// GetFeature and SetFeature are called by the poll worker and, for commands,
// by host threads; an implementation must allow both at once on one handle.
// The device link never calls Close on a handle while another thread uses it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// An opened HID interface; 0 is never a valid handle.
using HidHandle = std::uintptr_t;

struct HidInterface {
  std::string path;      // what Open takes
  std::string identity;  // stays the same while the box stays attached, differs after re-plugging
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
};

// A feature report as exchanged with a box: byte 0 is the report ID, always 0.
constexpr std::size_t kFeatureReportSize = 9;

class HidBackend {
 public:
  virtual ~HidBackend() = default;

  // The present HID interfaces, in the system's enumeration order, or nothing
  // when the system cannot list them (then errorNumber says why).
  //
  // Each interface comes with its vendor and product IDs: the discovery pass
  // opens only the interfaces whose IDs are a box's. A backend that has to
  // open an interface to learn its IDs closes it again before returning.
  struct Enumeration {
    std::optional<std::vector<HidInterface>> interfaces;
    std::uint32_t errorNumber = 0;
    // Texts the discovery pass shows, in order, after the listing (the bare
    // decimal numbers of interfaces that the system described unusably).
    std::vector<std::string> notices;
  };
  virtual Enumeration Enumerate() = 0;

  // 0 when the interface cannot be opened.
  virtual HidHandle Open(const std::string& path) = 0;
  virtual void Close(HidHandle handle) = 0;

  // Fills the 9 bytes with the interface's current feature report (report ID
  // 0). On false the buffer's content is undefined.
  virtual bool GetFeature(HidHandle handle, std::uint8_t report[kFeatureReportSize]) = 0;
  virtual bool SetFeature(HidHandle handle, const std::uint8_t report[kFeatureReportSize]) = 0;
};

// A backend that sees no HID interface at all.
class NullHidBackend final : public HidBackend {
 public:
  Enumeration Enumerate() override { return {std::vector<HidInterface>{}, 0, {}}; }
  HidHandle Open(const std::string&) override { return 0; }
  void Close(HidHandle) override {}
  bool GetFeature(HidHandle, std::uint8_t*) override { return false; }
  bool SetFeature(HidHandle, const std::uint8_t*) override { return false; }
};

}  // namespace kestrune
