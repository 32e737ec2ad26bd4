// SPDX-License-Identifier: Apache-2.0
#pragma once
// Which call log a command that reads one uses, when --db names none.

#include <optional>
#include <string>

namespace kestrune::cli {

// The service's configuration file as the packages install it; the
// environment's KESTRUNE_SERVICE_CONFIG names another.
inline constexpr const char* kServiceConfigFile = "/etc/kestrune/kestrune.toml";
// Where the packaged unit keeps the service's call log (its --db).
inline constexpr const char* kServiceCallLog = "/var/lib/kestrune/calls.db";

// db when given. Else the user's own log (CallLog::DefaultPath()) when it is
// there; else the system service's, when it is there or hidden from the user
// (so that its refusal says why): the `db` of the service's configuration
// file, or kServiceCallLog. Says on the log when it takes the service's.
// Otherwise the user's own path, for the caller to report as missing.
std::string CallLogToRead(const std::optional<std::string>& db);

// Whether path names nothing at all: false for a file the user may not reach.
bool NoFileAt(const std::string& path);

}  // namespace kestrune::cli
