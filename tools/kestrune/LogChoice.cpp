// SPDX-License-Identifier: Apache-2.0
#include "tools/kestrune/LogChoice.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "calls/CallLog.h"
#include "calls/TerminalText.h"
#include "logging/Log.h"
#include "service/Config.h"

namespace kestrune::cli {

bool NoFileAt(const std::string& path) {
  return access(path.c_str(), F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::string CallLogToRead(const std::optional<std::string>& db) {
  if (db) return *db;
  const std::string own = calls::CallLog::DefaultPath();
  if (!NoFileAt(own)) return own;

  const char* named = std::getenv("KESTRUNE_SERVICE_CONFIG");
  const std::string configFile = named && *named ? named : kServiceConfigFile;
  std::string service = kServiceCallLog;
  if (!NoFileAt(configFile)) {
    try {
      service = service::LoadConfig(configFile).db.value_or(service);
    } catch (const service::ConfigError& error) {
      // Often one the user may not read (it can hold the broker's secrets):
      // the packaged place is still worth a look.
      logging::Debug(calls::TerminalText(error.what()));
    }
  }
  if (NoFileAt(service)) return own;
  logging::Writef(logging::Level::Info, "reading the service's call log %s: there is none at %s",
                  calls::TerminalText(service).c_str(), calls::TerminalText(own).c_str());
  if (access(service.c_str(), R_OK) != 0 && errno == EACCES)
    logging::Info("the service's call log is for its user alone (sudo -u kestrune kestrune calls), "
                  "or read it through the service's HTTP API");
  return service;
}

}  // namespace kestrune::cli
