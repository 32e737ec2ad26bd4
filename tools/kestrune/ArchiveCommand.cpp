// SPDX-License-Identifier: Apache-2.0
// `kestrune archive --config FILE`: every site's call updates from the broker into
// PostgreSQL, until Ctrl-C or SIGTERM.
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <stdexcept>

#include "archive/ArchiveMetrics.h"
#include "archive/ArchiveSettings.h"
#include "archive/Archiver.h"
#include "archive/MetricsServer.h"
#include "calls/TerminalText.h"
#include "logging/Log.h"
#include "service/Config.h"
#include "service/http/AccessToken.h"
#include "tools/kestrune/Arguments.h"
#include "tools/kestrune/Commands.h"
#include "tools/kestrune/ExitCodes.h"

namespace kestrune::cli {
namespace {

std::atomic<bool> stopRequested{false};
extern "C" void OnArchiveStop(int) { stopRequested.store(true); }

}  // namespace

int Archive(const Args& args) {
  Arguments arguments(args, {"config"});
  arguments.Allow({"config"});
  if (!arguments.Words().empty()) throw UsageError{"archive takes no words"};
  logging::SetTag("kestrune archive");
  const auto file = arguments.Value("config");
  if (!file) throw UsageError{"archive needs --config FILE with [mqtt] and [archive] tables"};
  archive::ArchiveSettings settings;
  try {
    settings = archive::LoadArchiveSettings(*file);
  } catch (const service::ConfigError& error) {
    logging::Error(calls::TerminalText(error.what()));
    return kExitFailed;
  }
  std::signal(SIGINT, OnArchiveStop);
  std::signal(SIGTERM, OnArchiveStop);
  archive::Archiver archiver(std::move(settings), [](const std::string& line) {
    // Server messages and topics come from other machines.
    logging::Info(calls::TerminalText(line));
  });
  std::unique_ptr<archive::MetricsServer> metrics;
  if (const auto& listen = archiver.Settings().metricsListen) {
    try {
      std::optional<std::string> token;
      if (const std::string& file = archiver.Settings().metricsTokenFile; !file.empty())
        token = service::LoadOrCreateToken(file).token;
      metrics = std::make_unique<archive::MetricsServer>(*listen, token, [&archiver] {
        return archive::MetricsText(archiver.Counters(), archive::SteadyMs(std::chrono::steady_clock::now()));
      });
      const std::string guard =
          token ? ", with the bearer token kept in " + archiver.Settings().metricsTokenFile : "";
      logging::Writef(logging::Level::Info, "/metrics on %s:%u%s", calls::TerminalText(listen->host).c_str(),
                      static_cast<unsigned>(metrics->Port()), calls::TerminalText(guard).c_str());
    } catch (const std::exception& error) {
      logging::Error(calls::TerminalText(error.what()));
      return kExitFailed;
    }
  }
  try {
    archiver.Run(stopRequested);
  } catch (const std::runtime_error& error) {  // TLS files the broker connection cannot use
    logging::Error(calls::TerminalText(error.what()));
    return kExitFailed;
  }
  const auto& counters = archiver.Counters();
  logging::Writef(logging::Level::Info, "stopped; %llu updates written in %llu batches, %llu refused",
                  static_cast<unsigned long long>(counters.updatesWritten.load()),
                  static_cast<unsigned long long>(counters.batches.load()),
                  static_cast<unsigned long long>(counters.RefusedTotal()));
  return kExitOk;
}

}  // namespace kestrune::cli
