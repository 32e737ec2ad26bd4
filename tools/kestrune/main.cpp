// kestrune: live events and tools for USB caller-ID boxes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <kestrune/kestrune.h>
#include "calls/TerminalText.h"
#include "tools/kestrune/Arguments.h"
#include "tools/kestrune/Commands.h"
#include "tools/kestrune/ExitCodes.h"

using namespace kestrune::cli;

namespace {

struct Command {
  const char* name;
  int (*run)(const Args&);
  const char* usage;
  const char* help;
};

constexpr Command kCommands[] = {
    {"monitor", Monitor,
     "monitor [--json] [--duration SECONDS] [--no-demo] [--calls] [--db PATH]\n"
     "  monitor --mqtt URL [--site S] [--config FILE] [--json] [--duration SECONDS]",
     "Shows every event of the attached boxes as it happens, one line each (JSON Lines\n"
     "with --json). Without a box it plays a demo on a virtual box, marked on every line,\n"
     "unless --no-demo. Ctrl-C or the duration ends it. --calls shows each change of a\n"
     "call instead of the events; --db PATH records the calls in the call log at PATH.\n"
     "With --mqtt it shows instead the calls that every site (or site S) publishes to the\n"
     "broker at URL (mqtt://host:1883, mqtts://host:8883), each call update once; TLS\n"
     "files and credentials come from the [mqtt] table of the config FILE."},
    {"serve", Serve, "serve [--config FILE] [--listen ADDR:PORT] [--db PATH] [--no-demo]",
     "Runs the caller-ID service: takes the events of the attached boxes (or of the demo\n"
     "on a virtual box when none is attached, unless --no-demo), stores every call in the\n"
     "call log (--db, else $XDG_STATE_HOME/kestrune/calls.db), and serves the live page\n"
     "and the HTTP API at --listen (127.0.0.1:8047 unless set). Any address other than\n"
     "loopback requires the bearer token it makes at first start and keeps beside the\n"
     "call log. The TOML file of --config holds listen, db, demo and relay_to (PCs whose\n"
     "relay listeners get every event) and an [mqtt] table for publishing to a broker;\n"
     "flags win over it. Ctrl-C or SIGTERM ends it."},
    {"simulate", Simulate, "simulate FILE [--json] [--duration SECONDS] [--calls] [--db PATH]",
     "Plays a scenario FILE on virtual boxes and shows their events as monitor does.\n"
     "The scenario format is described in README.md."},
    {"calls", Calls,
     "calls [--since DATE] [--until DATE] [--line N] [--box ID] [--number NUMBER]\n"
     "        [--result R] [--limit N] [--json | --csv] [--db PATH]",
     "Lists the call log, newest first (100 calls unless --limit): one line each, JSON\n"
     "Lines with --json, CSV with a header row with --csv. DATE is UTC: 2026-12-13,\n"
     "'2026-12-13 20:15' or ISO 8601; --since includes it, --until does not. --number\n"
     "matches the number as received or its standard form; R is ringing, answered,\n"
     "missed, outgoing or interrupted. The log is $XDG_STATE_HOME/kestrune/calls.db\n"
     "(~/.local/state/kestrune/calls.db) unless --db; calls only reads it.\n"
     "calls backup FILE [--db PATH]: a consistent copy of the log, also while it is in\n"
     "use (never copy the live file itself: the latest calls are still in its WAL).\n"
     "calls restore FILE [--db PATH]: puts a backup in place of the log (which no other\n"
     "process may have open); the replaced log is kept beside it as .replaced-TIME.\n"
     "calls prune [--retention-days N] [--max-calls N] [--dry-run] [--vacuum] [--db PATH]:\n"
     "removes the ended calls older than N days or beyond the newest N, with their\n"
     "updates; --dry-run only counts them."},
    {"contacts", Contacts,
     "contacts list [--json] | add NAME [LABEL:]NUMBER... [--org TEXT] [--note TEXT]\n"
     "        | remove ID | import FILE [--dry-run] | export [--csv]   [--db PATH] [--region CC]",
     "Keeps the phone book in the call log (--db, as for calls), so that calls show the\n"
     "caller's name. add takes numbers as written, each optionally labelled mobile:,\n"
     "work:, home: or other:. import reads a vCard (2.1, 3.0, 4.0) or CSV file (Google\n"
     "Contacts, Outlook, or name,number) in one transaction and reports what it added,\n"
     "merged into a contact with the same number, and refused (with the card or line\n"
     "and why); --dry-run stores nothing. export writes vCard 4.0, or CSV with --csv.\n"
     "Numbers are read in the numbering plan of the phone book's region (an ISO 3166\n"
     "code kept in the log; IR unless --region sets it) and matched by their E.164\n"
     "form, else by their standard form."},
    {"devices", Devices, "devices", "Lists the attached boxes: device number and identity."},
    {"firmware", Firmware, "firmware [--device N]",
     "Asks a box (device 1 unless --device) for its serial number, lines and version."},
    {"line-status", LineStatus, "line-status [--device N]", "Asks a box for its lines' status."},
    {"device-number", DeviceNumber, "device-number [N] [--device N]",
     "Reads a box's stored device number, or stores N (0..255)."},
    {"settings", Settings, "settings get | set HEX [--defaults] [--device N]",
     "Reads a box's 48-byte settings block, or writes one given as hexadecimal bytes\n"
     "(as the default settings with --defaults)."},
    {"factory-default", FactoryDefault, "factory-default [--device N]",
     "Restores a box's factory settings."},
    {"relay", Relay,
     "relay send HOST [--port P] [--once] [--json] | relay listen [--port P] [--allow LIST]",
     "send: forwards every event of this PC to the kestrune library on HOST (port 9022\n"
     "unless --port), showing each; --once stops after the first.\n"
     "listen: listens on every interface for the events other PCs relay to this one\n"
     "and shows them; --allow sets the peers accepted (addresses and CIDR networks,\n"
     "'*' for all; private networks by default). No other command listens."},
    {"normalise", Normalise, "normalise NUMBER", "Prints a telephone number's standard form."},
    {"version", Version, "version", "Prints the library's version."},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: kestrune COMMAND [ARGS]   (kestrune COMMAND --help for more)\n\n");
  for (const Command& command : kCommands) std::fprintf(out, "  %s\n", command.usage);
  std::fprintf(out,
               "\nexit status: 0 done, 1 failed, 2 bad usage, 3 no box attached, "
               "4 the box did not answer\n");
}

void PrintHelp(const Command& command) {
  std::printf("usage: kestrune %s\n\n%s\n", command.usage, command.help);
}

const Command* Find(const std::string& name) {
  for (const Command& command : kCommands)
    if (name == command.name) return &command;
  return nullptr;
}

bool WantsHelp(const Args& args) {
  for (const std::string& arg : args)
    if (arg == "--help" || arg == "-h") return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Args args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    PrintUsage(args.empty() ? stderr : stdout);
    return args.empty() ? kExitUsage : kExitOk;
  }
  if (args[0] == "help" && args.size() == 2 && Find(args[1])) {
    PrintHelp(*Find(args[1]));
    return kExitOk;
  }
  const Command* command = Find(args[0]);
  if (!command) {
    std::fprintf(stderr, "kestrune: unknown command '%s'\n\n", args[0].c_str());
    PrintUsage(stderr);
    return kExitUsage;
  }
  Args rest(args.begin() + 1, args.end());
  if (WantsHelp(rest)) {
    PrintHelp(*command);
    return kExitOk;
  }
  // The library listens for relayed events only when asked to: relay listen
  // starts the listener itself.
  kst_relay_listener_off();
  try {
    return command->run(rest);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "kestrune %s: %s\nusage: kestrune %s\n", command->name,
                 kestrune::calls::TerminalText(error.message).c_str(), command->usage);
    return kExitUsage;
  }
}
