#pragma once
// The commands a host runs on the selected box. Each sends one command report
// (eight for the settings writes) through the link, waits for the reply, and
// turns it into the command's result; a missing or unusable reply gives the
// result for "no answer" after the full timeout.
//
// Command codes and the timeouts: 1 firmware and serial (1000 ms), 4 read the
// settings block (5000 ms), 5 write the settings and 10 write the default
// settings (1000 ms per block), 6 read and 7 write the device number, 8 factory
// default, 9 line status (1000 ms each).
//
// Threads: the host's calling thread, which is held for the wait; one command
// at a time.

#include <cstdint>
#include <span>
#include <string>

#include "Kestrune/device/DeviceLink.h"
#include "Kestrune/events/EventRecord.h"

namespace kestrune {

// Command 1. Stores SerialText, LineText and VersionText from the reply and
// returns SerialText, or "Not Found" (stored texts unchanged).
std::u16string QueryFirmware(DeviceLink& link);
// Command 9: the decimal forms of the status bytes, joined; or "Not Found".
std::u16string QueryLineStatus(DeviceLink& link);
// Command 6: the box's device number, or 0.
std::int32_t QueryDeviceNumber(DeviceLink& link);
// Command 7 with the low 8 bits of number.
bool WriteDeviceNumber(DeviceLink& link, std::int32_t number);
// Command 8.
bool RestoreFactoryDefault(DeviceLink& link);
// Command 4: the settings block as the box sends it, or the bytes of "Not Found".
Bytes ReadSettings(DeviceLink& link);
// Commands 5 and 10: bytes 0..47 of settings in eight blocks of six, with a
// 100 ms pause after each block answered 184; a block answered otherwise ends
// the write with false. Bytes past the end of a shorter string are sent as 0.
bool WriteSettings(DeviceLink& link, std::span<const std::uint8_t> settings);
bool WriteDefaultSettings(DeviceLink& link, std::span<const std::uint8_t> settings);

}  // namespace kestrune
