// SPDX-License-Identifier: Apache-2.0
// The commands that ask a box something or change it, and the small tools.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <kestrune/kestrune.h>
#include "tools/kestrune/Arguments.h"
#include "logging/Log.h"
#include "tools/kestrune/CommandLine.h"
#include "tools/kestrune/Commands.h"
#include "tools/kestrune/ExitCodes.h"
#include "calls/TerminalText.h"
#include "text/Digits.h"

namespace kestrune::cli {
namespace {

// The library finds boxes on its first discovery pass, just after it starts.
std::vector<kst_device> AttachedBoxes() {
  std::vector<kst_device> boxes(100);
  int count = 0;
  for (int tries = 0; tries < 25; ++tries) {
    count = kst_devices(boxes.data(), boxes.size());
    if (count > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  boxes.resize(static_cast<std::size_t>(count > 0 ? count : 0));
  return boxes;
}

// Parses --device, makes sure a box is there and selects it; the exit status
// when the command cannot go on, else kExitOk.
int SelectBox(const Arguments& arguments) {
  const int device = static_cast<int>(arguments.Number("device", 1, 100, 1));
  for (const kst_device& box : AttachedBoxes()) {
    if (box.number == device) {
      kst_select(device);
      return kExitOk;
    }
  }
  logging::Writef(logging::Level::Error, "no caller-ID box is attached as device %d", device);
  return kExitNoBox;
}

int ExitForError(int error) {
  switch (error) {
    case KST_ETIMEDOUT:
      logging::Error("the box did not answer in time");
      return kExitTimedOut;
    case KST_EREFUSED:
      logging::Error("the box refused it");
      return kExitFailed;
    default:
      logging::Writef(logging::Level::Error, "failed (%d)", error);
      return kExitFailed;
  }
}

// A box command's arguments: at most maxWords words, --device, and the flags
// named in extra.
Arguments BoxArguments(const Args& args, const char* name, std::size_t maxWords = 0,
                       const std::set<std::string>& extra = {}) {
  Arguments arguments(args, {"device"});
  std::set<std::string> allowed = extra;
  allowed.insert("device");
  arguments.Allow(allowed);
  if (arguments.Words().size() > maxWords)
    throw UsageError{std::string(name) + ": unexpected '" + arguments.Words().back() + "'"};
  return arguments;
}

std::vector<unsigned char> ParseHex(const std::string& text) {
  std::vector<unsigned char> bytes;
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != ':' && c != '-') digits.push_back(c);
  if (digits.size() % 2 != 0) throw UsageError{"settings are hexadecimal bytes, such as 0a1b2c"};
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(digits.substr(i, 2).c_str(), "%2x", &value) != 1 ||
        digits.find_first_not_of("0123456789abcdefABCDEF", i) < i + 2)
      throw UsageError{"settings are hexadecimal bytes, such as 0a1b2c"};
    bytes.push_back(static_cast<unsigned char>(value));
  }
  if (bytes.empty()) throw UsageError{"settings set needs at least one byte"};
  if (bytes.size() > 48) throw UsageError{"a settings block holds at most 48 bytes"};
  return bytes;
}

}  // namespace

int Devices(const Args& args) {
  Arguments arguments(args, {});
  arguments.Allow({});
  std::vector<kst_device> boxes = AttachedBoxes();
  if (boxes.empty()) {
    logging::Error("no caller-ID box is attached");
    return kExitNoBox;
  }
  for (const kst_device& box : boxes) std::printf("%d  %s\n", box.number, box.identity);
  return kExitOk;
}

int Firmware(const Args& args) {
  Arguments arguments = BoxArguments(args, "firmware");
  if (int status = SelectBox(arguments)) return status;
  kst_firmware_info info;
  if (int error = kst_firmware(&info)) return ExitForError(error);
  std::printf("serial   %s\nlines    %s\nversion  %s\n", info.serial, info.line, info.version);
  return kExitOk;
}

int LineStatus(const Args& args) {
  Arguments arguments = BoxArguments(args, "line-status");
  if (int status = SelectBox(arguments)) return status;
  char text[256];
  if (int error = kst_line_status(text, sizeof text)) return ExitForError(error);
  std::printf("%s\n", text);
  return kExitOk;
}

int DeviceNumber(const Args& args) {
  Arguments arguments = BoxArguments(args, "device-number", 1);
  // The arguments are checked before any box is looked for.
  const std::optional<long> number =
      arguments.Words().empty()
          ? std::nullopt
          : std::optional(ParseNumber(arguments.Words()[0], 0, 255, "the device number"));
  if (int status = SelectBox(arguments)) return status;
  if (!number) {
    int stored = kst_device_number();
    if (stored < 0) return ExitForError(stored);
    std::printf("%d\n", stored);
    return kExitOk;
  }
  if (int error = kst_set_device_number(static_cast<int>(*number))) return ExitForError(error);
  return kExitOk;
}

int Settings(const Args& args) {
  Arguments arguments = BoxArguments(args, "settings", 2, {"defaults"});
  const auto& words = arguments.Words();
  if (words.empty() || (words[0] != "get" && words[0] != "set"))
    throw UsageError{"settings needs 'get' or 'set HEX'"};
  if (words[0] == "get" && words.size() != 1) throw UsageError{"settings get takes no bytes"};
  if (words[0] == "set" && words.size() != 2) throw UsageError{"settings set needs its HEX bytes"};
  const std::vector<unsigned char> bytes = words[0] == "set" ? ParseHex(words[1]) : std::vector<unsigned char>{};
  if (int status = SelectBox(arguments)) return status;

  if (words[0] == "set") {
    int error = kst_settings_set(bytes.data(), bytes.size(), arguments.Flag("defaults") ? 1 : 0);
    return error ? ExitForError(error) : kExitOk;
  }
  unsigned char block[256];
  int length = kst_settings_get(block, sizeof block);
  if (length < 0) return ExitForError(length);
  for (int i = 0; i < length; ++i) std::printf("%02x%s", block[i], i + 1 < length ? " " : "\n");
  return kExitOk;
}

int FactoryDefault(const Args& args) {
  Arguments arguments = BoxArguments(args, "factory-default");
  if (int status = SelectBox(arguments)) return status;
  int error = kst_factory_default();
  return error ? ExitForError(error) : kExitOk;
}

int Normalise(const Args& args) {
  Arguments arguments(args, {});
  arguments.Allow({});
  if (arguments.Words().size() != 1) throw UsageError{"normalise needs one NUMBER"};
  // Persian and Arabic-Indic digits read as ASCII first, as the call search
  // reads them: the library's standard form knows ASCII digits only.
  const std::string number = text::LatinDigits(arguments.Words()[0]);
  char standard[256];
  const long digits = kst_normalise_number(number.data(), number.size(), standard, sizeof standard);
  if (digits < 0) throw UsageError{"the number is too long"};
  if (digits == 0) {
    logging::Error("no telephone number in '" + calls::TerminalText(arguments.Words()[0]) +
                   "' (it needs 3 or more digits)");
    return kExitFailed;
  }
  std::printf("%s\n", standard);
  return kExitOk;
}

int Version(const Args& args) {
  Arguments arguments(args, {});
  arguments.Allow({});
  std::printf("%s\n", VersionText().c_str());
  return kExitOk;
}

}  // namespace kestrune::cli
