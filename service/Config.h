// SPDX-License-Identifier: Apache-2.0
#pragma once
// The service's configuration file (TOML). Its top level holds the same
// settings as the flags of `kestrune serve`, plus relay_to:
//
//   listen   = "127.0.0.1:8047"            # ADDRESS:PORT, [IPv6]:PORT
//   db       = "/var/lib/kestrune/calls.db"
//   demo     = true                        # the demo box when no box is attached
//   relay_to = ["192.168.1.20", "pc2:9022"]
//   retention_days = 365                  # ended calls older than this go (unset: kept)
//   max_calls      = 1000000              # only the newest this many stay (unset: all)
//   backup_dir     = "/var/backups/kestrune"  # a backup of the call log each day
//   backup_keep    = 7                    # the newest backups kept there
//   log_level      = "info"               # error, warning, info or debug
//   log_calls      = false                # each call's number and name in the log
//   code_page      = "windows-1256"       # the network's caller names (iso-8859-1 unless set)
//   max_connections = 4096               # HTTP connections at once, streams included
//   country        = "IR"                 # the site's country (ISO 3166), for numbers
//   area_code      = "21"                 # the site's area code, for local callers
//   tls_cert = "/etc/kestrune/cert.pem"    # HTTPS: the certificate chain (PEM)
//   tls_key  = "/etc/kestrune/key.pem"     #        and its private key; both or neither,
//                                          #        a relative name beside this file
//   [[line]]                               # a line's name, one table per line:
//   box = "*"                              #   a box identity, or "*" for every box
//   line = 1                               #   the line's number on the box
//   label = "Sales 021-8888 1234"          #   shown for the line (label, department
//   department = "Sales"                   #   or both)
//   trust_loopback = false                 # true: this PC acts as admin without signing in
//   [mqtt]                                 # read by the MQTT publisher
//   [[webhook]]                            # any number, read by the webhook sink
//   [archive]                              # read by `kestrune archive`
//
// Pure: no I/O besides reading the file; any thread.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "logging/Log.h"
#include "service/LineNames.h"
#include "text/NameCodePage.h"
#include "numbers/NumberingPlan.h"

namespace kestrune::service {

// A bad file, key or value. The text names the file, the line and the key:
// "serve.toml:3: listen: expected ADDRESS:PORT, got \"nowhere\"".
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ListenAddress {
  std::string host = "127.0.0.1";  // an IP address literal (no brackets)
  unsigned short port = 8047;
};

struct RelayTarget {
  std::string host;
  unsigned short port = 9022;
};

struct ServiceConfig {
  ListenAddress listen;
  std::optional<std::string> db;     // empty: the call log's default path
  bool demo = true;
  std::vector<RelayTarget> relayTo;
  std::optional<int> retentionDays;
  std::optional<std::int64_t> maxCalls;
  std::optional<std::string> backupDir;
  int backupKeep = 7;
  std::optional<logging::Level> logLevel;  // unset: info, or --log-level
  std::optional<bool> logCalls;            // unset: the service decides by where its log goes
  text::NameCodePage codePage = text::NameCodePage::Latin1;  // of the network's caller names
  std::size_t maxConnections = 4096;
  std::optional<std::string> tlsCert, tlsKey;  // both or neither
  // The site's numbering plan, which keys every far party in the log; a
  // country given is the phone book's region too.
  numbers::NumberingPlan numbering;
  bool countryGiven = false;
  std::vector<LineName> lines;                 // the [[line]] tables
  bool trustLoopback = false;  // loopback acts as admin even once accounts exist
  // The [mqtt] table, whole, with the file it came from, for the MQTT
  // publisher to read with the same error style.
  std::optional<toml::table> mqtt;
  std::optional<toml::table> archive;  // likewise, for `kestrune archive`
  std::vector<toml::table> webhooks;   // the [[webhook]] tables, likewise
  std::string file;                  // the config file's name, "" without one
};

// Reads a config file; throws ConfigError for a file that cannot be read or
// parsed, an unknown key, or a bad value.
ServiceConfig LoadConfig(const std::string& path);

// "ADDRESS:PORT" or "[IPv6]:PORT" with an IP literal; throws ConfigError with
// `what` (a flag or "file:line: key") in front of the reason.
ListenAddress ParseListenAddress(const std::string& text, const std::string& what);
// "HOST" or "HOST:PORT" (port 9022 when absent), "[IPv6]" or "[IPv6]:PORT".
RelayTarget ParseRelayTarget(const std::string& text, const std::string& what);

// Whether the address is a loopback address (127.0.0.0/8, ::1).
bool IsLoopback(const std::string& host);

}  // namespace kestrune::service
