// SPDX-License-Identifier: Apache-2.0
#include "tools/kestrune/CommandTable.h"

namespace kestrune::cli {
namespace {

const OptionSpec kJson{"json", nullptr, "One JSON object per line (JSON Lines)"};
const OptionSpec kDuration{"duration", "SECONDS", "Stop after SECONDS"};
const OptionSpec kCalls{"calls", nullptr, "Show each change of a call instead of the events"};
const OptionSpec kDb{"db", "PATH", "The call log to record into or read"};
const OptionSpec kDevice{"device", "N", "The box to ask (device 1 unless set)"};
const OptionSpec kCsv{"csv", nullptr, "CSV with a header row (contacts export: instead of vCard 4.0)"};
const OptionSpec kDryRun{"dry-run", nullptr, "prune, import: only report what would change"};

const std::vector<CommandSpec> kCommands = {
    {"monitor", "Live events of the boxes, or the calls on an MQTT broker",
     Monitor,
     "monitor [--json] [--duration SECONDS] [--no-demo] [--calls] [--db PATH]\n"
     "  kestrune monitor --mqtt URL [--site S] [--config FILE] [--json] [--duration SECONDS]",
     "Shows every event of the attached boxes as it happens, one line each (JSON Lines\n"
     "with --json). Without a box it plays a demo on a virtual box, marked on every line,\n"
     "unless --no-demo. Ctrl-C or the duration ends it. --calls shows each change of a\n"
     "call instead of the events; --db PATH records the calls in the call log at PATH.\n"
     "With --mqtt it shows instead the calls that every site (or site S) publishes to the\n"
     "broker at URL (mqtt://host:1883, mqtts://host:8883), each call update once; TLS\n"
     "files and credentials come from the [mqtt] table of the config FILE.",
     nullptr, nullptr,
     {kJson, kDuration, {"no-demo", nullptr, "No demo on a virtual box when no box is attached"},
      kCalls, kDb, {"mqtt", "URL", "Show the calls published to the broker at URL"},
      {"site", "S", "Only the calls of site S (with --mqtt)"},
      {"config", "FILE", "The TOML file whose [mqtt] table gives TLS files and credentials"}}},
    {"serve", "The caller-ID service: call log, HTTP API, live page, MQTT",
     Serve, "serve [--config FILE] [--listen ADDR:PORT] [--db PATH] [--no-demo] [--log-calls true|false]",
     "Runs the caller-ID service: takes the events of the attached boxes (or of the demo\n"
     "on a virtual box when none is attached, unless --no-demo), stores every call in the\n"
     "call log (--db, else $XDG_STATE_HOME/kestrune/calls.db), and serves the live page\n"
     "and the HTTP API at --listen (127.0.0.1:8047 unless set). Any address other than\n"
     "loopback requires the bearer token it makes at first start and keeps beside the\n"
     "call log. The TOML file of --config holds listen, db, demo and relay_to (PCs whose\n"
     "relay listeners get every event) and an [mqtt] table for publishing to a broker;\n"
     "flags win over it. Ctrl-C or SIGTERM ends it.",
     nullptr, nullptr,
     {{"config", "FILE", "The service's TOML configuration"},
      {"listen", "ADDR:PORT", "Where the page and the API are served"},
      {"db", "PATH", "The call log"},
      {"no-demo", nullptr, "No demo on a virtual box when no box is attached"},
      {"log-calls", "true|false", "Whether the log shows each call's number and name", "true false"}}},
    {"archive", "Every site's calls from an MQTT broker into PostgreSQL",
     Archive, "archive --config FILE",
     "Takes the call updates that every site publishes to the broker of the [mqtt]\n"
     "table (<root>/<site>/calls) through the shared subscription $share/<group>/...,\n"
     "and writes each into the PostgreSQL database of the [archive] table (dsn or\n"
     "dsn_file), once, in batches; a message is acknowledged to the broker only after\n"
     "it is committed. Run two or more with their own client_id and the same group to\n"
     "split the load. The tables and views are made on first start. With\n"
     "metrics_listen in [archive] it serves GET /metrics (a bearer token from\n"
     "metrics_token_file off loopback). Ctrl-C or SIGTERM ends it.",
     nullptr, nullptr,
     {{"config", "FILE", "The TOML file with the [mqtt] and [archive] tables"}}},
    {"simulate", "Plays a scenario on virtual boxes",
     Simulate, "simulate FILE [--json] [--duration SECONDS] [--calls] [--db PATH]",
     "Plays a scenario FILE on virtual boxes and shows their events as monitor does.\n"
     "man kestrune describes the scenario format.",
     "FILE", "The scenario file", {kJson, kDuration, kCalls, kDb}},
    {"calls", "Lists the call log",
     Calls,
     "calls [--since DATE] [--until DATE] [--line N] [--box ID] [--number NUMBER]\n"
     "        [--result R] [--direction in|out] [--search TEXT] [--unreturned] [--limit N] [--json | --csv] [--utc]\n"
     "        [--db PATH]",
     "Lists the call log, newest first (100 calls unless --limit): one line each, its\n"
     "time local with its offset (UTC with --utc), JSON Lines with --json, CSV with a\n"
     "header row with --csv. DATE is ISO 8601 with an offset (2026-12-13T09:00+03:30,\n"
     "2026-12-13T05:30Z), or a time or a date (its midnight) in the local time zone:\n"
     "'2026-12-13 20:15', 2026-12-13, today, yesterday. --since includes it, --until\n"
     "does not, and comes after it. --number finds the calls from or to that number,\n"
     "written in any form (021-3344 5566, +98 21 3344 5566, Persian digits); R is\n"
     "ringing, answered, missed, outgoing or interrupted. --search finds any 3 or more\n"
     "digits of a number, any 3 or more letters of a contact's or the network's name,\n"
     "or of a call's note.\n"
     "--unreturned lists instead the numbers with missed calls not yet returned (by an\n"
     "outgoing call to them or an answered call from them), newest first, with how many\n"
     "times each called. The log is $XDG_STATE_HOME/kestrune/calls.db\n"
     "(~/.local/state/kestrune/calls.db) unless --db; where that is not there, the\n"
     "system service's (the db of /etc/kestrune/kestrune.toml, else\n"
     "/var/lib/kestrune/calls.db), and calls says so. calls only reads it.\n"
     "calls backup FILE [--db PATH]: a consistent copy of the log, also while it is in\n"
     "use (never copy the live file itself: the latest calls are still in its WAL);\n"
     "into a FOLDER/ under a name of the time, as the service's backups are named.\n"
     "calls restore FILE [--db PATH]: puts a backup in place of the log (which no other\n"
     "process may have open); the replaced log is kept beside it as .replaced-TIME.\n"
     "calls prune [--retention-days N] [--max-calls N] [--dry-run] [--vacuum] [--db PATH]:\n"
     "removes the ended calls older than N days or beyond the newest N, with their\n"
     "updates; --dry-run only counts them.\n"
     "calls rekey [--country CC] [--area-code N] [--db PATH]: works out again which\n"
     "number each call's far party is, in the log's numbering plan (the service's\n"
     "country and area_code), or in the one given, which becomes the log's.",
     "ACTION", "backup FILE, restore FILE, prune or rekey; none lists the log",
     {{"since", "DATE", "Calls from DATE on"},
      {"until", "DATE", "Calls before DATE"},
      {"line", "N", "Calls on line N"},
      {"box", "ID", "Calls on the box ID"},
      {"number", "NUMBER", "Calls from or to NUMBER"},
      {"result", "R", "Calls with result R", "ringing answered missed outgoing interrupted"},
      {"direction", "D", "Incoming (in) or outgoing (out) calls only", "in out"},
      {"search", "TEXT", "Calls whose number, name or note holds TEXT"},
      {"unreturned", nullptr, "The missed calls not yet returned, one line per number"},
      {"limit", "N", "At most N calls"},
      kJson,
      kCsv,
      {"utc", nullptr, "Times in UTC rather than the local time zone"},
      kDb,
      {"retention-days", "N", "prune: the ended calls older than N days"},
      {"max-calls", "N", "prune: the ended calls beyond the newest N"},
      kDryRun,
      {"vacuum", nullptr, "prune: give the freed space back to the file system"},
      {"country", "CC", "rekey: the site's country, an ISO 3166 code such as IR"},
      {"area-code", "N", "rekey: the site's area code, such as 21"}},
     {{"backup", "backup FILE [--db PATH]",
       "Writes a consistent copy of the call log to FILE, also while the log is in use (never\n"
       "copy the live file itself: the latest calls are still in its WAL). The copy is\n"
       "written aside and renamed into place, so FILE is never a part copy.",
       "db"},
      {"restore", "restore FILE [--db PATH]",
       "Puts the backup FILE in place of the call log, which no other process may have open\n"
       "(stop the service first). The replaced log is kept beside it as .replaced-TIME.",
       "db"},
      {"prune", "prune [--retention-days N] [--max-calls N] [--dry-run] [--vacuum] [--db PATH]",
       "Removes the ended calls older than N days or beyond the newest N, with their\n"
       "updates and notes; --dry-run only counts them, --vacuum gives the freed space back.",
       "retention-days max-calls dry-run vacuum db"},
      {"rekey", "rekey [--country CC] [--area-code N] [--db PATH]",
       "Works out again which number each call's far party is, in the log's numbering plan\n"
       "(the service's country and area_code), or in the one given, which becomes the log's;\n"
       "after changing area_code for a log no service keeps.",
       "country area-code db"}}},
    {"contacts", "The phone book that names callers",
     Contacts,
     "contacts list [--json] | add NAME [LABEL:]NUMBER... [--org TEXT] [--note TEXT]\n"
     "        | remove ID | import FILE [--dry-run] | export [--csv]   [--db PATH] [--region CC]",
     "Keeps the phone book in the call log (--db, as for calls), so that calls show the\n"
     "caller's name. add takes numbers as written, each optionally labelled mobile:,\n"
     "work:, home: or other:. import reads a vCard (2.1, 3.0, 4.0) or CSV file (Google\n"
     "Contacts, Outlook, or name,number), all of it or nothing, and reports what it\n"
     "added, merged into a contact with the same UID or number, and refused (with the\n"
     "card or line and why); --dry-run stores nothing. One import runs at a time on a\n"
     "log. export writes vCard 4.0, or CSV with --csv.\n"
     "Numbers are read in the numbering plan of the phone book's region (an ISO 3166\n"
     "code kept in the log; IR unless --region sets it) and matched by their E.164\n"
     "form, else by their standard form.",
     "ACTION", "list, add NAME NUMBER..., remove ID, import FILE or export",
     {kJson,
      {"org", "TEXT", "add: the contact's organisation"},
      {"note", "TEXT", "add: a note on the contact"},
      kDryRun,
      kCsv,
      kDb,
      {"region", "CC", "The phone book's region, an ISO 3166 code (IR unless set)"}},
     {{"list", "list [--json] [--db PATH]", "Lists the phone book by name, with each contact's numbers.",
       "json db"},
      {"add", "add NAME [LABEL:]NUMBER... [--org TEXT] [--note TEXT] [--db PATH] [--region CC]",
       "Adds a contact with one or more numbers, each as written and optionally labelled\n"
       "mobile:, work:, home: or other:. Its past and future calls are named by it.",
       "org note db region"},
      {"remove", "remove ID [--db PATH]", "Removes the contact ID (see list) and its numbers.", "db"},
      {"import", "import FILE [--dry-run] [--db PATH] [--region CC]",
       "Imports a vCard (2.1, 3.0, 4.0) or CSV file (Google Contacts, Outlook, or\n"
       "name,number), all of it or nothing, and reports what it added, merged into a\n"
       "contact with the same UID or number, and refused (with the card or line and\n"
       "why); --dry-run stores nothing. One import runs at a time on a log.",
       "dry-run db region"},
      {"export", "export [--csv] [--db PATH]", "Writes the phone book as vCard 4.0, or as CSV with --csv.",
       "csv db"}}},
    {"users", "The accounts that sign in to the page and the API",
     Users,
     "users add NAME --role ROLE | remove NAME | list | passwd NAME | role NAME ROLE   [--db PATH]",
     "Keeps the accounts in the call log (--db, as for calls); a running service sees each\n"
     "change at its next request. ROLE is viewer (reads calls, lines, statistics and\n"
     "contacts), operator (also writes notes, contacts and call-backs) or admin (also\n"
     "users, tokens, backups and settings). add and passwd read the password from\n"
     "standard input, twice without echo on a terminal: at least 10 characters, not the\n"
     "account's name. Passwords are kept only as Argon2id hashes.",
     "ACTION", "add NAME, remove NAME, list, passwd NAME or role NAME ROLE",
     {{"role", "ROLE", "add: the account's role", "viewer operator admin"}, kDb},
     {{"add", "add NAME --role ROLE [--db PATH]",
       "Adds an account; its password is read from standard input (twice without echo on a\n"
       "terminal).",
       "role db"},
      {"remove", "remove NAME [--db PATH]", "Removes the account; its sessions end at their next request.", "db"},
      {"list", "list [--db PATH]", "Lists the accounts by name with their roles.", "db"},
      {"passwd", "passwd NAME [--db PATH]", "Sets the account's password, read as for add.", "db"},
      {"role", "role NAME ROLE [--db PATH]", "Gives the account the role viewer, operator or admin.", "db"}}},
    {"tokens", "The API tokens of programs",
     Tokens,
     "tokens create NAME --scope SCOPE [--expires DAYS] | list | revoke NAME   [--db PATH]",
     "Keeps the API tokens of programs (a CRM, a dashboard) in the call log. create prints\n"
     "the new token alone on its line, once: only its hash is kept. A program sends it as\n"
     "Authorization: Bearer TOKEN. SCOPE is read (as a viewer), write (as an operator) or\n"
     "admin. revoke ends every token of that name at once.",
     "ACTION", "create NAME, list or revoke NAME",
     {{"scope", "SCOPE", "create: what the token may do", "read write admin"},
      {"expires", "DAYS", "create: the token expires after DAYS days (never unless set)"},
      kDb},
     {{"create", "create NAME --scope SCOPE [--expires DAYS] [--db PATH]",
       "Makes a token and prints it alone on its line; it is not shown again.", "scope expires db"},
      {"list", "list [--db PATH]", "Lists the tokens with their scope, expiry and last use.", "db"},
      {"revoke", "revoke NAME [--db PATH]", "Revokes every token of that name at once.", "db"}}},
    {"devices", "Lists the attached boxes",
     Devices, "devices", "Lists the attached boxes: device number and identity.",
     nullptr, nullptr, {}},
    {"firmware", "A box's serial number, lines and version",
     Firmware, "firmware [--device N]",
     "Asks a box (device 1 unless --device) for its serial number, lines and version.", nullptr,
     nullptr, {kDevice}},
    {"line-status", "A box's lines' status",
     LineStatus, "line-status [--device N]", "Asks a box for its lines' status.",
     nullptr, nullptr, {kDevice}},
    {"device-number", "Reads or stores a box's device number",
     DeviceNumber, "device-number [N] [--device N]",
     "Reads a box's stored device number, or stores N (0..255).", "N",
     "The device number to store", {kDevice}},
    {"settings", "Reads or writes a box's settings block",
     Settings, "settings get | set HEX [--defaults] [--device N]",
     "Reads a box's 48-byte settings block, or writes one given as hexadecimal bytes\n"
     "(as the default settings with --defaults).",
     "ACTION", "get, or set HEX",
     {{"defaults", nullptr, "Write the block as the default settings"}, kDevice},
     {{"get", "get [--device N]", "Reads the box's 48-byte settings block and prints it as hexadecimal.",
       "device"},
      {"set", "set HEX [--defaults] [--device N]",
       "Writes the settings block given as hexadecimal bytes (1 to 48; a shorter block is\n"
       "padded with zeros), as the default settings with --defaults.",
       "defaults device"}}},
    {"factory-default", "Restores a box's factory settings",
     FactoryDefault, "factory-default [--device N]",
     "Restores a box's factory settings.", nullptr, nullptr, {kDevice}},
    {"relay", "Forwards this PC's events, or shows those relayed to it",
     Relay,
     "relay send HOST [--port P] [--once] [--json] | relay listen [--port P] [--allow LIST]",
     "send: forwards every event of this PC to the kestrune library on HOST (port 9022\n"
     "unless --port), showing each; --once stops after the first.\n"
     "listen: listens on every interface for the events other PCs relay to this one\n"
     "and shows them; --allow sets the peers accepted (addresses and CIDR networks,\n"
     "'*' for all; private networks by default). No other command listens.",
     "MODE", "send HOST, or listen",
     {{"port", "P", "The relay port (9022 unless set)"},
      {"once", nullptr, "Stop after the first event (send)"},
      {"allow", "LIST", "The peers accepted (listen)"},
      kJson,
      kDuration},
     {{"send", "send HOST [--port P] [--once] [--json] [--duration SECONDS]",
       "Forwards every event of this PC to the kestrune library on HOST (port 9022 unless\n"
       "--port), showing each; --once stops after the first.",
       "port once json duration"},
      {"listen", "listen [--port P] [--allow LIST] [--json] [--duration SECONDS]",
       "Listens on every interface for the events other PCs relay to this one and shows\n"
       "them; --allow sets the peers accepted (addresses and CIDR networks, '*' for all;\n"
       "private networks by default).",
       "port allow json duration"}}},
    {"normalise", "A telephone number's standard form",
     Normalise, "normalise NUMBER", "Prints a telephone number's standard form.",
     "NUMBER", "The telephone number", {}},
    {"version", "The versions of the tool and of the library",
     Version, "version", "Prints the version of the tool and of the library.",
     nullptr, nullptr, {}},
};

}  // namespace

std::span<const CommandSpec> Commands() { return kCommands; }

}  // namespace kestrune::cli
