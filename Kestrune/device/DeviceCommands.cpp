#include "Kestrune/device/DeviceCommands.h"

#include <algorithm>

namespace kestrune {
namespace {

constexpr std::u16string_view kNotFound = u"Not Found";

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

CommandReply Exchange(DeviceLink& link, CommandReport report, std::int64_t timeoutMs) {
  link.SendCommand(link.SelectedDevice(), report);
  return link.AwaitReply(timeoutMs);
}

CommandReply Exchange(DeviceLink& link, std::uint8_t code, std::int64_t timeoutMs = kTimeoutMs) {
  return Exchange(link, CommandReport{code}, timeoutMs);
}

std::u16string Decimal(std::uint32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

bool WriteBlocks(DeviceLink& link, std::uint8_t code, std::span<const std::uint8_t> settings) {
  for (std::size_t block = 0; block < kSettingsBlocks; ++block) {
    CommandReport report{code, static_cast<std::uint8_t>(block)};
    const std::size_t first = block * kSettingsBlockSize;
    for (std::size_t i = 0; i < kSettingsBlockSize && first + i < settings.size(); ++i) {
      report[2 + i] = settings[first + i];
    }
    if (Exchange(link, report, kTimeoutMs).code != kBlockWritten) return false;
    link.GetClock().SleepMs(kPauseAfterBlockMs);
  }
  return true;
}

}  // namespace

std::u16string QueryFirmware(DeviceLink& link) {
  const CommandReply reply = Exchange(link, kFirmware);
  // A shorter payload lacks bytes the texts are made of: taken as no reply.
  if (reply.length < kFirmwarePayload) return std::u16string(kNotFound);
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

std::u16string QueryLineStatus(DeviceLink& link) {
  const CommandReply reply = Exchange(link, kLineStatus);
  if (reply.length <= 0) return std::u16string(kNotFound);
  std::u16string status;
  for (std::uint8_t byte : reply.payload) status += Decimal(byte);
  return status;
}

std::int32_t QueryDeviceNumber(DeviceLink& link) {
  const CommandReply reply = Exchange(link, kReadDeviceNumber);
  // A reply without payload carries no number: taken as no reply.
  if (reply.code <= 0 || reply.payload.empty()) return 0;
  return reply.payload[0];
}

bool WriteDeviceNumber(DeviceLink& link, std::int32_t number) {
  const CommandReport report{kWriteDeviceNumber, static_cast<std::uint8_t>(number & 0xFF)};
  return Exchange(link, report, kTimeoutMs).code > 0;
}

bool RestoreFactoryDefault(DeviceLink& link) { return Exchange(link, kFactoryDefault).code > 0; }

Bytes ReadSettings(DeviceLink& link) {
  const CommandReply reply = Exchange(link, kReadSettings, kReadSettingsTimeoutMs);
  if (reply.length <= 0) return Bytes(kNotFound.begin(), kNotFound.end());
  return reply.payload;
}

bool WriteSettings(DeviceLink& link, std::span<const std::uint8_t> settings) {
  return WriteBlocks(link, kWriteSettings, settings);
}

bool WriteDefaultSettings(DeviceLink& link, std::span<const std::uint8_t> settings) {
  return WriteBlocks(link, kWriteDefaultSettings, settings);
}

}  // namespace kestrune
