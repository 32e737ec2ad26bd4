// monitor, simulate and relay: the commands that show events as they come.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "DllKestrune/ClassicExports.h"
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
  options.virtualBoxes = source.virtualBoxes;
  return RunEventLoopWithCalls(options, arguments.Flag("calls"), arguments.Value("db"));
}

int Simulate(const Args& args) {
  Arguments arguments(args, kLiveValues);
  arguments.Allow({"json", "duration", "calls", "db"});
  if (arguments.Words().size() != 1) throw UsageError{"simulate needs one scenario FILE"};
  const std::string& file = arguments.Words()[0];
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kestrune: %s: cannot be read\n", file.c_str());
    return kExitFailed;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (kst_sim_enable() != KST_OK) {
    std::fprintf(stderr, "kestrune: virtual boxes cannot be enabled\n");
    return kExitFailed;
  }
  if (!PlayOnVirtualBoxes(text, file)) return kExitUsage;
  EventLoopOptions options = LoopOptions(arguments);
  options.virtualBoxes = true;
  return RunEventLoopWithCalls(options, arguments.Flag("calls"), arguments.Value("db"));
}

int Relay(const Args& args) {
  Arguments arguments(args, kLiveValues);
  const auto& words = arguments.Words();
  if (words.empty()) throw UsageError{"relay needs 'send HOST' or 'listen'"};
  EventLoopOptions options = LoopOptions(arguments);
  const int port = static_cast<int>(arguments.Number("port", 1, 65535, 0));

  if (words[0] == "send") {
    arguments.Allow({"json", "duration", "port", "once"});
    if (words.size() != 2) throw UsageError{"relay send needs one HOST"};
    options.forwardTo = words[1];
    options.forwardPort = port;
    options.once = arguments.Flag("once");
    std::fprintf(stderr, "kestrune: forwarding every event to %s (Ctrl-C ends)\n", words[1].c_str());
    return RunEventLoop(options);
  }
  if (words[0] == "listen") {
    arguments.Allow({"json", "duration", "port", "allow"});
    if (words.size() != 1) throw UsageError{"relay listen takes no HOST"};
    if (auto allow = arguments.Value("allow"); allow && kst_relay_allow(allow->c_str()) != KST_OK)
      throw UsageError{"--allow: '" + *allow + "' is not a list of addresses and networks"};
    if (port) {
      // The listener starts on the relay port at the first call; move it.
      SetCommunicationPort(static_cast<std::uint32_t>(port));
      SetIpServer(0);
    }
    std::fprintf(stderr, "kestrune: showing events relayed to this PC (Ctrl-C ends)\n");
    return RunEventLoop(options);
  }
  throw UsageError{"relay needs 'send HOST' or 'listen', not '" + words[0] + "'"};
}

}  // namespace kestrune::cli
