// SPDX-License-Identifier: Apache-2.0
#pragma once
// The commands a host runs on the selected box. Each sends one command report
// (eight for the settings writes) through the link, waits for the reply, and
// turns it into the command's result; a missing or unusable reply gives no
// result (nullopt, or kNoReply) after the full timeout. The classic exports
// turn that into "Not Found", 0 or false; the modern API into KST_ETIMEDOUT.
//
// Command codes and the timeouts: 1 firmware and serial (1000 ms), 4 read the
// settings block (5000 ms), 5 write the settings and 10 write the default
// settings (1000 ms per block), 6 read and 7 write the device number, 8 factory
// default, 9 line status (1000 ms each).
//
// Threads: any host thread, which is held for the wait. Commands from several
// threads run one after another, each in a session of its own
// (DeviceLink::BeginCommand), so none takes another's reply.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Kestrune/device/DeviceLink.h"
#include "Kestrune/events/EventRecord.h"

namespace kestrune {

// Command 1. Stores SerialText, LineText and VersionText from the reply and
// returns SerialText; without a usable reply the stored texts stay unchanged.
std::optional<std::u16string> QueryFirmware(DeviceLink& link);
// Command 9: the decimal forms of the status bytes, joined.
std::optional<std::u16string> QueryLineStatus(DeviceLink& link);
// Command 6: the box's device number.
std::optional<std::int32_t> QueryDeviceNumber(DeviceLink& link);
// Command 7 with the low 8 bits of number; any reply confirms it.
bool WriteDeviceNumber(DeviceLink& link, std::int32_t number);
// Command 8; any reply confirms it.
bool RestoreFactoryDefault(DeviceLink& link);
// Command 4: the settings block as the box sends it.
std::optional<Bytes> ReadSettings(DeviceLink& link);

enum class SettingsWrite {
  kWritten,
  kNoReply,  // a block got no reply; the blocks before it stay written
  kRefused,  // a block was answered with a code other than 184
};
// Commands 5 and 10: bytes 0..47 of settings in eight blocks of six, with a
// 100 ms pause after each block answered 184; any other answer ends the write.
// Bytes past the end of a shorter string are sent as 0.
SettingsWrite WriteSettings(DeviceLink& link, std::span<const std::uint8_t> settings);
SettingsWrite WriteDefaultSettings(DeviceLink& link, std::span<const std::uint8_t> settings);

}  // namespace kestrune
