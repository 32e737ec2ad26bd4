// SPDX-License-Identifier: Apache-2.0
// monitor, simulate and relay: the commands that show events as they come.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "DllKestrune/ClassicExports.h"
#include "logging/Log.h"
#include "Kestrune/platform/sim/ReadScenarioText.h"
#include <kestrune/kestrune.h>
#include "tools/kestrune/Arguments.h"
#include "tools/kestrune/CallRecorder.h"
#include "tools/kestrune/Commands.h"
#include "tools/kestrune/BoxSource.h"
#include "tools/kestrune/EventLoop.h"
#include "tools/kestrune/ExitCodes.h"

namespace kestrune::cli {
namespace {

const std::set<std::string> kLiveValues = {"duration", "port", "allow", "db"};
// The library's relay port, which only --port changes here.
constexpr int kDefaultRelayPort = 9022;

EventLoopOptions LoopOptions(const Arguments& arguments) {
  EventLoopOptions options;
  options.json = arguments.Flag("json");
  if (arguments.Value("duration"))
    options.durationSeconds = arguments.Number("duration", 0, 86400 * 366, 0);
  return options;
}

}  // namespace

int Monitor(const Args& args) {
  if (std::find(args.begin(), args.end(), "--mqtt") != args.end()) return MonitorMqtt(args);
  Arguments arguments(args, kLiveValues);
  arguments.Allow({"json", "duration", "no-demo", "calls", "db"});
  if (!arguments.Words().empty()) throw UsageError{"monitor takes no words"};
  EventLoopOptions options = LoopOptions(arguments);

  const BoxSource source = ChooseBoxSource(!arguments.Flag("no-demo"), "--no-demo");
  if (!source.ok) return kExitFailed;
  return RunEventLoopWithCalls(options, arguments.Flag("calls"), arguments.Value("db"));
}

int Simulate(const Args& args) {
  Arguments arguments(args, kLiveValues);
  arguments.Allow({"json", "duration", "calls", "db"});
  if (arguments.Words().size() != 1) throw UsageError{"simulate needs one scenario FILE"};
  const std::string& file = arguments.Words()[0];
  std::string reason;
  const std::optional<std::string> text = ReadScenarioText(file, reason);
  if (!text) {
    logging::Writef(logging::Level::Error, "%s: %s", file.c_str(), reason.c_str());
    return kExitFailed;
  }
  if (kst_sim_enable() != KST_OK) {
    logging::Error("virtual boxes cannot be enabled");
    return kExitFailed;
  }
  if (!PlayOnVirtualBoxes(*text, file)) return kExitUsage;
  return RunEventLoopWithCalls(LoopOptions(arguments), arguments.Flag("calls"),
                               arguments.Value("db"));
}

int Relay(const Args& args) {
  Arguments arguments(args, kLiveValues);
  const auto& words = arguments.Words();
  if (words.empty()) throw UsageError{"relay needs 'send HOST' or 'listen'"};
  EventLoopOptions options = LoopOptions(arguments);
  const int port = static_cast<int>(arguments.Number("port", 1, 65535, 0));

  if (words[0] == "send") {
    arguments.Allow({"json", "duration", "port", "once"});
    if (words.size() != 2 || words[1].empty()) throw UsageError{"relay send needs one HOST"};
    options.forwardTo = words[1];
    options.forwardPort = port;
    options.once = arguments.Flag("once");
    logging::Writef(logging::Level::Info, "forwarding every event to %s (Ctrl-C ends)", words[1].c_str());
    return RunEventLoop(options);
  }
  if (words[0] == "listen") {
    arguments.Allow({"json", "duration", "port", "allow"});
    if (words.size() != 1) throw UsageError{"relay listen takes no HOST"};
    if (auto allow = arguments.Value("allow"); allow && kst_relay_allow(allow->c_str()) != KST_OK)
      throw UsageError{"--allow: '" + *allow + "' is not a list of addresses and networks"};
    if (port) SetCommunicationPort(static_cast<std::uint32_t>(port));
    // Starts the library, and the listener with it, on the relay port.
    SetIpServer(0);
    char reason[256] = "";
    const int listening = kst_relay_listening(reason, sizeof reason);
    if (listening == 0) {
      logging::Writef(logging::Level::Error, "cannot listen for relayed events on port %d: %s",
                   port ? port : kDefaultRelayPort, reason);
      return kExitFailed;
    }
    logging::Writef(logging::Level::Info,
                    "listening for events relayed to this PC on port %d of every interface (Ctrl-C ends)",
                 listening);
    return RunEventLoop(options);
  }
  throw UsageError{"relay needs 'send HOST' or 'listen', not '" + words[0] + "'"};
}

}  // namespace kestrune::cli
