// SPDX-License-Identifier: Apache-2.0
// serve: the caller-ID service (call log, HTTP API, live page, relay fan-out).
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <kestrune/kestrune.h>
#include "calls/CallJson.h"
#include "calls/CallLog.h"
#include "calls/TerminalText.h"
#include "service/Config.h"
#include "service/LogKeeper.h"
#include "service/RelayFanOut.h"
#include "service/ServiceCore.h"
#include "service/ServiceMetrics.h"
#include "service/StreamHub.h"
#include "service/http/AccessToken.h"
#include "service/http/Api.h"
#include "service/http/HttpServer.h"
#include "service/http/TlsCredentials.h"
#include "service/mqtt/MqttPublisher.h"
#include "tools/kestrune/Arguments.h"
#include "tools/kestrune/BoxSource.h"
#include "tools/kestrune/Commands.h"
#include "calls/EventFormat.h"
#include "tools/kestrune/ExitCodes.h"
#include "tools/kestrune/ServeTerminal.h"

namespace kestrune::cli {
namespace {

using namespace kestrune::service;

constexpr int kNetworkThreads = 2;

// The [mqtt] table's settings, read (password included) before anything starts.
std::optional<mqtt::MqttSettings> MqttFrom(const ServiceConfig& config) {
  if (!config.mqtt) return std::nullopt;
  return mqtt::ParseMqttSettings(*config.mqtt, config.file);
}

ServiceConfig Configure(const Arguments& arguments) {
  ServiceConfig config;
  if (auto file = arguments.Value("config")) config = LoadConfig(*file);
  if (auto listen = arguments.Value("listen")) config.listen = ParseListenAddress(*listen, "--listen");
  if (auto db = arguments.Value("db")) {
    if (db->empty()) throw ConfigError("--db: expected a file name");
    config.db = *db;
  }
  if (arguments.Flag("no-demo")) config.demo = false;
  return config;
}

std::string PageAddress(const boost::asio::ip::tcp::endpoint& endpoint, bool tls) {
  const auto address = endpoint.address();
  std::string page = tls ? "https://" : "http://";
  if (address.is_v6()) {
    page += '[';
    page += address.to_string();
    page += ']';
  } else {
    page += address.to_string();
  }
  page += ':';
  page += std::to_string(endpoint.port());
  page += '/';
  return page;
}

}  // namespace

int Serve(const Args& args) {
  Arguments arguments(args, {"config", "listen", "db"});
  arguments.Allow({"config", "listen", "db", "no-demo"});
  if (!arguments.Words().empty()) throw UsageError{"serve takes no words"};

  // SIGINT and SIGTERM (stop) and SIGHUP (read the TLS certificate again) are
  // taken by sigwait below; every thread made from here on (the library's
  // too) inherits the blocked mask.
  sigset_t waitedSignals;
  sigemptyset(&waitedSignals);
  sigaddset(&waitedSignals, SIGINT);
  sigaddset(&waitedSignals, SIGTERM);
  sigaddset(&waitedSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &waitedSignals, nullptr);
  // A terminal or pipe that goes away must not end the service.
  std::signal(SIGPIPE, SIG_IGN);
  // Every stream client is a descriptor; many systems start processes with a
  // soft limit of 1024, far below the hard one.
  constexpr rlim_t kWantedFiles = 16384;
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kWantedFiles) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, kWantedFiles);
    setrlimit(RLIMIT_NOFILE, &files);
  }

  ServiceConfig config;
  std::optional<mqtt::MqttSettings> mqttSettings;
  try {
    config = Configure(arguments);
    mqttSettings = MqttFrom(config);
  } catch (const ConfigError& error) {
    // Keys and values are echoed: the file's control characters stay escaped.
    std::fprintf(stderr, "kestrune serve: %s\n", calls::TerminalText(error.what()).c_str());
    return kExitUsage;
  }

  const std::string dbPath = config.db.value_or(calls::CallLog::DefaultPath());
  const std::filesystem::path dbFolder = std::filesystem::absolute(dbPath).parent_path();
  std::error_code folderError;
  if (std::filesystem::create_directories(dbFolder, folderError))
    std::filesystem::permissions(dbFolder, std::filesystem::perms::owner_all, folderError);
  std::unique_ptr<calls::CallLog> log;
  try {
    calls::CallLog::OutboxBuilder recoveredOutbox;
    if (mqttSettings)
      recoveredOutbox = [settings = *mqttSettings](const calls::Call& call) {
        return mqtt::CallUpdateOutbox(settings, call);
      };
    log = std::make_unique<calls::CallLog>(dbPath, std::move(recoveredOutbox));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrune serve: %s\n", calls::TerminalText(error.what()).c_str());
    return kExitFailed;
  }
  log->SetWarningHandler([](const std::string& warning) {
    std::fprintf(stderr, "kestrune serve: %s\n", calls::TerminalText(warning).c_str());
  });

  ServerSettings serverSettings;
  serverSettings.listen = config.listen;
  std::shared_ptr<TlsCredentials> tls;
  if (config.tlsCert) {
    try {
      tls = std::make_shared<TlsCredentials>(*config.tlsCert, *config.tlsKey);
    } catch (const TlsError& error) {
      std::fprintf(stderr, "kestrune serve: %s\n", calls::TerminalText(error.what()).c_str());
      return kExitFailed;
    }
    serverSettings.tls = tls;
  }
  std::string tokenNote;
  if (!IsLoopback(config.listen.host)) {
    const std::string tokenFile = (dbFolder / "api-token").string();
    try {
      const LoadedToken token = LoadOrCreateToken(tokenFile);
      serverSettings.token = token.token;
      tokenNote = token.created ? "access token (shown once, kept in " + tokenFile + "): " + token.token
                                : "access token: the one kept in " + tokenFile;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "kestrune serve: %s\n", calls::TerminalText(error.what()).c_str());
      return kExitFailed;
    }
    if (!tls)
      std::fprintf(stderr,
                   "kestrune serve: warning: listening on %s without TLS: the access token and every call "
                   "cross the network in clear; set tls_cert and tls_key in the config file\n",
                   calls::TerminalText(config.listen.host).c_str());
  }

  const BoxSource source = ChooseBoxSource(config.demo, "--no-demo or demo = false");
  if (!source.ok) return kExitFailed;

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  ServiceCore core(*log, {source.virtualBoxes, {}});
  StreamHub hub(*log, NowUtcMs());
  RelayFanOut relay(io, config.relayTo);
  ServeTerminal terminal;
  core.AddObserver(hub);
  core.AddObserver(relay);
  core.AddObserver(terminal);
  std::unique_ptr<mqtt::MqttPublisher> publisher;
  std::vector<const ServiceObserver*> healthParts = {&hub, &relay};
  if (mqttSettings) {
    publisher = std::make_unique<mqtt::MqttPublisher>(
        *mqttSettings, *log, KESTRUNE_VERSION, [](const std::string& line) {
          std::printf("kestrune serve: %s\n", calls::TerminalText(line).c_str());
          std::fflush(stdout);
        });
    core.AddObserver(*publisher);
    healthParts.push_back(publisher.get());
  }
  ServiceMetrics metrics(*log, core, healthParts);
  core.AddObserver(metrics);
  Api api(*log, core, healthParts, &metrics);
  HttpServer server(io, serverSettings, api, hub, core);
  try {
    server.Start();
  } catch (const boost::system::system_error& error) {
    std::fprintf(stderr, "kestrune serve: cannot listen on %s:%u: %s\n",
                 calls::TerminalText(config.listen.host).c_str(),
                 config.listen.port, error.code().message().c_str());
    return kExitFailed;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kNetworkThreads; ++i) threads.emplace_back([&io] { io.run(); });

  LogKeeper keeper(*log, {{config.retentionDays, config.maxCalls}, config.backupDir, config.backupKeep},
                   [](const std::string& line) {
                     std::printf("kestrune serve: %s\n", line.c_str());
                     std::fflush(stdout);
                   });
  if (publisher) publisher->Start();
  core.Start();
  keeper.Start();
  // Until the library has started, the API answers 503; the address is shown
  // once it serves.
  while (!core.Ready()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::printf("kestrune serve: the page is at %s (call log %s)\n",
              PageAddress(server.Endpoint(), tls != nullptr).c_str(), log->Path().c_str());
  if (!tokenNote.empty()) std::printf("kestrune serve: %s\n", tokenNote.c_str());
  for (const RelayTarget& target : config.relayTo)
    std::printf("kestrune serve: relaying every event to %s:%u\n", calls::TerminalText(target.host).c_str(),
                target.port);
  if (mqttSettings)
    std::printf("kestrune serve: publishing to %s under %s/\n",
                calls::TerminalText(mqttSettings->url.Text()).c_str(),
                calls::TerminalText(mqttSettings->prefix).c_str());
  std::fflush(stdout);

  int signal = 0;
  while (sigwait(&waitedSignals, &signal) == 0 && signal == SIGHUP) {
    if (!tls) {
      std::printf("kestrune serve: SIGHUP: no TLS certificate to read again\n");
    } else if (auto failure = tls->Reload()) {
      std::fprintf(stderr, "kestrune serve: SIGHUP: keeping the current certificate: %s\n",
                   calls::TerminalText(*failure).c_str());
    } else {
      std::printf("kestrune serve: SIGHUP: new connections get the certificate now in %s\n",
                  calls::TerminalText(tls->CertFile()).c_str());
    }
    std::fflush(stdout);
  }
  std::printf("kestrune serve: stopping (%s)\n", signal == SIGINT ? "Ctrl-C" : "SIGTERM");
  std::fflush(stdout);

  keeper.Stop();
  server.Stop();
  core.Stop();   // open calls stored as interrupted and sent to every client
  if (publisher) publisher->Stop();  // a short time to send them, then offline
  hub.Stop();    // clients told, streams closed once written
  relay.Stop();
  work.reset();
  // Streams and relay sends get a moment to finish; then the rest is cut.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  io.stop();
  for (auto& thread : threads) thread.join();
  return kExitOk;
}

}  // namespace kestrune::cli
