// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kestrune/device/DeviceCommands.h"
#include "Kestrune/platform/sim/SimHidBackend.h"
#include "tests/support/LinkFixture.h"

namespace kestrune {
namespace {

using Command = VirtualBox::Command;
using Commands = std::vector<Command>;

// A virtual box in slot 1, polled while a command waits as the worker would
// poll it: one pass per 41 ms of the manual clock.
class DeviceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    box = f.hid.Plug("box");
    f.link.DiscoverDevices();
    f.TakeRecords();
    f.clock.OnWait(41, [this] { f.link.PollDevices(); });
  }
  void Reply(std::uint8_t command, VirtualBox::Message message) {
    f.hid.SetReply(box, command, std::move(message));
  }
  Commands Sent() { return *f.hid.Commands(box); }
  // Runs a command and returns how long it took on the manual clock.
  template <typename Body>
  std::int64_t Timed(Body&& body) {
    const std::int64_t start = f.clock.NowMs();
    body();
    return f.clock.NowMs() - start;
  }

  testing::LinkFixture<SimHidBackend> f;
  int box = 0;
};

struct FirmwareCase {
  const char* name;
  Bytes payload;
  std::u16string serial;
  std::u16string line;
  std::u16string version;
};
void PrintTo(const FirmwareCase& c, std::ostream* os) { *os << c.name; }

class FirmwareTexts : public DeviceCommands, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(FirmwareTexts, AreStoredAndTheSerialIsReturned) {
  const FirmwareCase& c = GetParam();
  VirtualBox::Message reply{180, static_cast<std::uint8_t>(c.payload.size() + 2)};
  reply.insert(reply.end(), c.payload.begin(), c.payload.end());
  Reply(1, reply);

  EXPECT_EQ(QueryFirmware(f.link), c.serial);
  EXPECT_EQ(f.link.Identity().Serial(), c.serial);
  EXPECT_EQ(f.link.Identity().Line(), c.line);
  EXPECT_EQ(f.link.Identity().Version(), c.version);
  EXPECT_EQ(Sent(), Commands{Command{1}});
}

INSTANTIATE_TEST_SUITE_P(
    DeviceCommands, FirmwareTexts,
    ::testing::Values(FirmwareCase{"Example",
                                   {1, 2, 3, 4, 0x14, 0x02, 0x09, 0x27, 0x00, 0x01},
                                   u"ZQ_Cid66051",
                                   u" Line:4",
                                   u"140209270001"},
                      FirmwareCase{"NibblesAboveNineGiveTwoDigits",
                                   {0, 0, 0, 255, 0xAB, 0, 0, 0, 0, 0xF0, 0xEE},
                                   u"ZQ_Cid0",
                                   u" Line:255",
                                   u"101100000000150"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceCommands, DefaultFirmwareReplyOfAVirtualBox) {
  EXPECT_EQ(QueryFirmware(f.link), u"ZQ_Cid1");
  EXPECT_EQ(f.link.Identity().Line(), u" Line:4");
}

struct NoFirmwareCase {
  const char* name;
  VirtualBox::Message reply;
};
void PrintTo(const NoFirmwareCase& c, std::ostream* os) { *os << c.name; }

class NoFirmware : public DeviceCommands, public ::testing::WithParamInterface<NoFirmwareCase> {};

TEST_P(NoFirmware, GivesNotFoundAndKeepsTheStoredTexts) {
  f.link.Identity().Store({u"serial", u"line", u"version"});
  Reply(1, GetParam().reply);
  EXPECT_EQ(QueryFirmware(f.link), std::nullopt);
  EXPECT_EQ(f.link.Identity().Serial(), u"serial");
  EXPECT_EQ(f.link.Identity().Line(), u"line");
  EXPECT_EQ(f.link.Identity().Version(), u"version");
}

INSTANTIATE_TEST_SUITE_P(DeviceCommands, NoFirmware,
                         ::testing::Values(NoFirmwareCase{"Silent", {}},
                                           NoFirmwareCase{"NinePayloadBytes",
                                                          {180, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                                           NoFirmwareCase{"NoPayload", {180, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceCommands, SilentBoxHoldsTheCommandForItsFullTimeout) {
  Reply(1, {});
  EXPECT_GE(Timed([&] { QueryFirmware(f.link); }), 1000);
  Reply(4, {});
  std::optional<Bytes> settings;
  EXPECT_GE(Timed([&] { settings = ReadSettings(f.link); }), 5000);
  EXPECT_EQ(settings, std::nullopt);
}

TEST_F(DeviceCommands, LineStatusJoinsTheDecimalForms) {
  EXPECT_EQ(QueryLineStatus(f.link), u"1111");
  Reply(9, {186, 5, 1, 0, 12});
  EXPECT_EQ(QueryLineStatus(f.link), u"1012");
  Reply(9, {186, 2});
  EXPECT_EQ(QueryLineStatus(f.link), std::nullopt);
}

TEST_F(DeviceCommands, DeviceNumberIsWrittenAsItsLowByte) {
  EXPECT_TRUE(WriteDeviceNumber(f.link, 300));
  EXPECT_EQ(Sent(), (Commands{Command{7, 44}}));
  EXPECT_EQ(QueryDeviceNumber(f.link), 44);
}

TEST_F(DeviceCommands, DeviceNumberReplyWithoutPayloadCountsAsNone) {
  Reply(6, {182, 2});
  EXPECT_EQ(QueryDeviceNumber(f.link), std::nullopt);
  Reply(6, {});
  EXPECT_EQ(QueryDeviceNumber(f.link), std::nullopt);
}

TEST_F(DeviceCommands, AnyReplyConfirmsFactoryDefault) {
  Reply(8, {180, 2});
  EXPECT_TRUE(RestoreFactoryDefault(f.link));
  Reply(8, {});
  EXPECT_FALSE(RestoreFactoryDefault(f.link));
}

TEST_F(DeviceCommands, SettingsAreWrittenInEightBlocksWithPausesAndReadBack) {
  Bytes settings(50);
  for (std::size_t i = 0; i < settings.size(); ++i)
    settings[i] = static_cast<std::uint8_t>(200 + i);
  EXPECT_EQ(WriteSettings(f.link, settings), SettingsWrite::kWritten);

  Commands expected;
  for (std::uint8_t block = 0; block < 8; ++block) {
    Command command{5, block};
    for (int i = 0; i < 6; ++i) command[2 + i] = settings[block * 6 + i];
    expected.push_back(command);
  }
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(f.clock.Sleeps(), std::vector<std::int64_t>(8, 100));
  EXPECT_EQ(ReadSettings(f.link), Bytes(settings.begin(), settings.begin() + 48));
}

TEST_F(DeviceCommands, ShortDefaultSettingsArePaddedWithZeros) {
  EXPECT_EQ(WriteDefaultSettings(f.link, Bytes{1, 2, 3, 4, 5, 6, 7, 8}), SettingsWrite::kWritten);
  Commands sent = Sent();
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[0], (Command{10, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(sent[1], (Command{10, 1, 7, 8, 0, 0, 0, 0}));
  EXPECT_EQ(sent[7], (Command{10, 7, 0, 0, 0, 0, 0, 0}));
}

TEST_F(DeviceCommands, AFailedBlockEndsTheWrite) {
  // Blocks 0 to 2 are answered 184; from block 3 on the box answers 183.
  f.clock.OnWait(41, [this] {
    if (Sent().size() == 3) Reply(5, {183, 2});
    f.link.PollDevices();
  });
  EXPECT_EQ(WriteSettings(f.link, Bytes(48, 9)), SettingsWrite::kRefused);
  Commands sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3][1], 3);
  EXPECT_EQ(f.clock.Sleeps().size(), 3u);
}

}  // namespace
}  // namespace kestrune
