// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/device/DeviceCommands.h"

#include <algorithm>

namespace kestrune {
namespace {

enum CommandCode : std::uint8_t {
  kFirmware = 1,
  kReadSettings = 4,
  kWriteSettings = 5,
  kReadDeviceNumber = 6,
  kWriteDeviceNumber = 7,
  kFactoryDefault = 8,
  kLineStatus = 9,
  kWriteDefaultSettings = 10,
};

constexpr std::int64_t kTimeoutMs = 1000;
constexpr std::int64_t kReadSettingsTimeoutMs = 5000;
constexpr std::int64_t kPauseAfterBlockMs = 100;
constexpr std::size_t kSettingsBlocks = 8;
constexpr std::size_t kSettingsBlockSize = 6;
// Serial (3 bytes), line count, six version bytes.
constexpr std::int32_t kFirmwarePayload = 10;
constexpr std::uint8_t kBlockWritten = 184;

// A single-exchange command, in a session of its own.
CommandReply Exchange(DeviceLink& link, CommandReport report, std::int64_t timeoutMs) {
  auto session = link.BeginCommand();
  return link.Exchange(link.SelectedDevice(), report, timeoutMs);
}

CommandReply Exchange(DeviceLink& link, std::uint8_t code, std::int64_t timeoutMs = kTimeoutMs) {
  return Exchange(link, CommandReport{code}, timeoutMs);
}

std::u16string Decimal(std::uint32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// All eight blocks in one session, to one box: the blocks of two writes never
// interleave.
SettingsWrite WriteBlocks(DeviceLink& link, std::uint8_t code,
                          std::span<const std::uint8_t> settings) {
  auto session = link.BeginCommand();
  const std::int32_t device = link.SelectedDevice();
  for (std::size_t block = 0; block < kSettingsBlocks; ++block) {
    CommandReport report{code, static_cast<std::uint8_t>(block)};
    const std::size_t first = block * kSettingsBlockSize;
    for (std::size_t i = 0; i < kSettingsBlockSize && first + i < settings.size(); ++i) {
      report[2 + i] = settings[first + i];
    }
    const CommandReply reply = link.Exchange(device, report, kTimeoutMs);
    if (reply.code == 0) return SettingsWrite::kNoReply;
    if (reply.code != kBlockWritten) return SettingsWrite::kRefused;
    link.GetClock().SleepMs(kPauseAfterBlockMs);
  }
  return SettingsWrite::kWritten;
}

}  // namespace

std::optional<std::u16string> QueryFirmware(DeviceLink& link) {
  const CommandReply reply = Exchange(link, kFirmware);
  // A shorter payload lacks bytes the texts are made of: taken as no reply.
  if (reply.length < kFirmwarePayload) return std::nullopt;
  const Bytes& p = reply.payload;
  IdentityTexts::Texts texts;
  texts.serial = u"ZQ_Cid" + Decimal(p[0] * 65536u + p[1] * 256u + p[2]);
  texts.line = u" Line:" + Decimal(p[3]);
  for (int i = 4; i < kFirmwarePayload; ++i) {
    texts.version += Decimal(p[i] >> 4) + Decimal(p[i] & 0x0F);
  }
  std::u16string serial = texts.serial;
  link.Identity().Store(std::move(texts));
  return serial;
}

std::optional<std::u16string> QueryLineStatus(DeviceLink& link) {
  const CommandReply reply = Exchange(link, kLineStatus);
  if (reply.length <= 0) return std::nullopt;
  std::u16string status;
  for (std::uint8_t byte : reply.payload) status += Decimal(byte);
  return status;
}

std::optional<std::int32_t> QueryDeviceNumber(DeviceLink& link) {
  const CommandReply reply = Exchange(link, kReadDeviceNumber);
  // A reply without payload carries no number: taken as no reply.
  if (reply.code <= 0 || reply.payload.empty()) return std::nullopt;
  return reply.payload[0];
}

bool WriteDeviceNumber(DeviceLink& link, std::int32_t number) {
  const CommandReport report{kWriteDeviceNumber, static_cast<std::uint8_t>(number & 0xFF)};
  return Exchange(link, report, kTimeoutMs).code > 0;
}

bool RestoreFactoryDefault(DeviceLink& link) { return Exchange(link, kFactoryDefault).code > 0; }

std::optional<Bytes> ReadSettings(DeviceLink& link) {
  const CommandReply reply = Exchange(link, kReadSettings, kReadSettingsTimeoutMs);
  if (reply.length <= 0) return std::nullopt;
  return reply.payload;
}

SettingsWrite WriteSettings(DeviceLink& link, std::span<const std::uint8_t> settings) {
  return WriteBlocks(link, kWriteSettings, settings);
}

SettingsWrite WriteDefaultSettings(DeviceLink& link, std::span<const std::uint8_t> settings) {
  return WriteBlocks(link, kWriteDefaultSettings, settings);
}

}  // namespace kestrune
