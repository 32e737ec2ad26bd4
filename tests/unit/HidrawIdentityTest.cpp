// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Kestrune/platform/hidapi/InterfaceIdentity.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// A sysfs tree with one hidraw node whose HID device was attached as instance
// `instance`.
class SysfsTree : public ::testing::Test {
 protected:
  SysfsTree() : root(fs::temp_directory_path() / ("sysfs-" + std::to_string(::getpid()))) {}
  ~SysfsTree() override { fs::remove_all(root); }

  fs::path Attach(const std::string& node, const std::string& instance) {
    const fs::path device = root / "devices/pci0000:00/usb1/1-1/1-1:1.0" / instance;
    fs::create_directories(device);
    fs::create_directories(root / "class/hidraw" / node);
    fs::remove(root / "class/hidraw" / node / "device");
    fs::create_directory_symlink(device, root / "class/hidraw" / node / "device");
    return fs::canonical(device);
  }

  fs::path root;
};

TEST_F(SysfsTree, IdentityIsTheHidDeviceBehindTheNode) {
  const fs::path first = Attach("hidraw3", "0003:16D0:0D25.0001");
  EXPECT_EQ(HidrawIdentity("/dev/hidraw3", root), first.string());

  // Plugged in again under the same node number: another identity.
  const fs::path second = Attach("hidraw3", "0003:16D0:0D25.0002");
  EXPECT_EQ(HidrawIdentity("/dev/hidraw3", root), second.string());
}

TEST_F(SysfsTree, UnknownNodeHasNoIdentity) {
  EXPECT_EQ(HidrawIdentity("/dev/hidraw9", root), "");
  EXPECT_EQ(HidrawIdentity("", root), "");
}

}  // namespace
}  // namespace kestrune
