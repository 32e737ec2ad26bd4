// SPDX-License-Identifier: Apache-2.0
// serve: the caller-ID service (call log, HTTP API, live page, relay fan-out).
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <kestrune/kestrune.h>
#include "calls/CallJson.h"
#include "calls/CallLog.h"
#include "calls/TerminalText.h"
#include "contacts/ContactStore.h"
#include "contacts/LiveCallerNames.h"
#include "logging/Log.h"
#include "service/Config.h"
#include "service/LogKeeper.h"
#include "service/RelayFanOut.h"
#include "service/ServiceCore.h"
#include "service/ServiceMetrics.h"
#include "service/StreamHub.h"
#include "accounts/AccountStore.h"
#include "service/http/AccessToken.h"
#include "service/http/Api.h"
#include "service/http/ConnectionTable.h"
#include "service/http/HttpServer.h"
#include "service/http/TlsCredentials.h"
#include "service/mqtt/MqttPublisher.h"
#include "service/webhook/WebhookSink.h"
#include "tools/kestrune/Arguments.h"
#include "tools/kestrune/BoxSource.h"
#include "tools/kestrune/Commands.h"
#include "calls/EventFormat.h"
#include "tools/kestrune/ExitCodes.h"
#include "tools/kestrune/KeyingProgress.h"
#include "tools/kestrune/ServeTerminal.h"

namespace kestrune::cli {
namespace {

using namespace kestrune::service;

constexpr int kNetworkThreads = 2;

// Every connection is a descriptor, and many systems start processes with a
// soft limit of 1024, far below the hard one: the soft limit is raised to fit
// max_connections, the headroom above it and the service's other files; where
// the hard limit is lower, fewer connections are taken, and the log says so.
std::size_t FitConnectionsToFileLimit(std::size_t maxConnections) {
  constexpr rlim_t kOtherFiles = 256;  // the call log, its journal, the broker, the relay, the journal socket
  const rlim_t wanted = maxConnections + ConnectionTable::Headroom(maxConnections) + kOtherFiles;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return maxConnections;
  constexpr rlim_t kAtLeast = 16384;  // relay peers and the like besides
  if (files.rlim_cur < std::max(wanted, kAtLeast)) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, std::max(wanted, kAtLeast));
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) getrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur >= wanted) return maxConnections;
  const auto needs = [](std::size_t connections) {
    return connections + ConnectionTable::Headroom(connections) + kOtherFiles;
  };
  std::size_t fit = files.rlim_cur > needs(1) ? std::size_t(files.rlim_cur - kOtherFiles) : 1;
  while (fit > 1 && needs(fit) > files.rlim_cur) --fit;
  logging::Writef(logging::Level::Warning,
                  "max_connections = %zu needs %llu open files, but the limit is %llu: serving at most %zu "
                  "connections (raise LimitNOFILE or ulimit -n)",
                  maxConnections, static_cast<unsigned long long>(wanted),
                  static_cast<unsigned long long>(files.rlim_cur), fit);
  return fit;
}

// The [mqtt] table's settings, read (password included) before anything starts.
std::optional<mqtt::MqttSettings> MqttFrom(const ServiceConfig& config) {
  if (!config.mqtt) return std::nullopt;
  mqtt::MqttSettings settings = mqtt::ParseMqttSettings(*config.mqtt, config.file);
  settings.lines = LineNames(config.lines);
  return settings;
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
  if (auto logCalls = arguments.Value("log-calls")) {
    if (*logCalls != "true" && *logCalls != "false") throw ConfigError("--log-calls: expected true or false");
    config.logCalls = *logCalls == "true";
  }
  return config;
}

// Callers' numbers and names stay out of a journal unless asked for: it keeps
// them beyond the call log's retention, readable by every admin of the host.
// A person watching a terminal sees them as the page does.
bool LogsCallers(const ServiceConfig& config) {
  return config.logCalls.value_or(logging::CurrentForm() == logging::Form::Terminal);
}

// The access token is shown only to a person at a terminal; a journal or a
// file keeps it for anyone who reads them later.
std::int64_t NowUnixSeconds() { return NowUtcMs() / 1000; }

// A certificate that browsers refuse, or soon will, is a warning (the service
// serves with it all the same: refusing to start would not help them).
void LogCertificateValidity(const TlsCredentials& tls) {
  if (auto warning = tls.Warning(NowUnixSeconds()))
    logging::Warning(calls::TerminalText(*warning));
  else
    logging::Info(calls::TerminalText(tls.Validity()));
}

bool ShowsSecrets() {
  return logging::CurrentForm() == logging::Form::Terminal && isatty(STDERR_FILENO) == 1;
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

// Who may use the page on this PC without signing in, said at start: the
// rule changes once an account exists.
std::string LoopbackNote(const ServiceConfig& config, const accounts::AccountStore& store) {
  if (config.trustLoopback) return "trust_loopback = true: requests from this PC act as admin without signing in";
  if (store.HasUsers()) return "accounts exist: the page and the API need a sign-in or a token, on this PC too";
  if (IsLoopback(config.listen.host))
    return "no accounts yet: the page on this PC works without signing in; once an account exists "
           "(kestrune users add), it needs a sign-in too (unless trust_loopback = true)";
  return "no accounts yet: the API needs the access token (kestrune users add makes an account to sign in with)";
}

}  // namespace

int Serve(const Args& args) {
  Arguments arguments(args, {"config", "listen", "db", "log-calls"});
  arguments.Allow({"config", "listen", "db", "no-demo", "log-calls"});
  logging::SetTag("kestrune serve");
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
  std::vector<webhook::WebhookSettings> webhooks;
  try {
    config = Configure(arguments);
    mqttSettings = MqttFrom(config);
    webhooks = webhook::ParseWebhooks(config.webhooks, config.file);
  } catch (const ConfigError& error) {
    // Keys and values are echoed: the file's control characters stay escaped.
    logging::Error(calls::TerminalText(error.what()));
    return kExitUsage;
  }
  if (config.logLevel) logging::SetDefaultThreshold(*config.logLevel);
  const std::size_t maxConnections = FitConnectionsToFileLimit(config.maxConnections);

  const std::string dbPath = config.db.value_or(calls::CallLog::DefaultPath());
  const std::filesystem::path dbFolder = std::filesystem::absolute(dbPath).parent_path();
  std::error_code folderError;
  if (std::filesystem::create_directories(dbFolder, folderError))
    std::filesystem::permissions(dbFolder, std::filesystem::perms::owner_all, folderError);
  std::unique_ptr<calls::CallLog> log;
  try {
    calls::CallLog::OutboxBuilder recoveredOutbox;
    if (mqttSettings || !webhooks.empty())
      recoveredOutbox = [settings = mqttSettings, webhooks, lines = LineNames(config.lines)](const calls::Call& call) {
        auto messages = settings ? mqtt::CallUpdateOutbox(*settings, call) : std::vector<calls::OutboxMessage>{};
        for (auto& message : webhook::CallUpdateOutbox(webhooks, call, {}, "", lines))
          messages.push_back(std::move(message));
        return messages;
      };
    log = std::make_unique<calls::CallLog>(
        dbPath, calls::CallLogOpening{std::move(recoveredOutbox), config.numbering, KeyingProgress()});
  } catch (const std::exception& error) {
    logging::Error(calls::TerminalText(error.what()));
    return kExitFailed;
  }
  log->SetWarningHandler([](const std::string& warning) { logging::Warning(calls::TerminalText(warning)); });
  if (config.numbering.areaCode.empty())
    logging::Info("area_code is not set: local callers, whom the exchange sends without their area "
                  "code, are known by their digits alone, apart from the same number written with "
                  "it; set area_code (the site's own, such as \"21\") in the config file");

  ServerSettings serverSettings;
  try {
    serverSettings.accounts = std::make_shared<accounts::AccountStore>(log->Path());
  } catch (const std::exception& error) {
    logging::Error(calls::TerminalText(error.what()));
    return kExitFailed;
  }
  serverSettings.trustLoopback = config.trustLoopback;
  serverSettings.listen = config.listen;
  serverSettings.maxConnections = maxConnections;
  std::shared_ptr<TlsCredentials> tls;
  if (config.tlsCert) {
    try {
      tls = std::make_shared<TlsCredentials>(*config.tlsCert, *config.tlsKey);
    } catch (const TlsError& error) {
      logging::Error(calls::TerminalText(error.what()));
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
      tokenNote = token.created && ShowsSecrets()
                      ? "access token (shown once, kept in " + tokenFile + "): " + token.token
                      : "access token: the one kept in " + tokenFile;
    } catch (const std::exception& error) {
      logging::Error(calls::TerminalText(error.what()));
      return kExitFailed;
    }
    if (!tls)
      logging::Writef(logging::Level::Warning,
                      "listening on %s without TLS: the access token and every call cross the network in "
                      "clear; set tls_cert and tls_key in the config file",
                      calls::TerminalText(config.listen.host).c_str());
  }

  const BoxSource source = ChooseBoxSource(config.demo, "--no-demo or demo = false");
  if (!source.ok) return kExitFailed;

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  // Calls named from the phone book as it is at each update, so contacts added
  // while the service runs (from the page or the CLI) name the next ring.
  if (config.countryGiven) {
    // The phone book reads its numbers in the site's country too (each
    // number's E.164 form worked out again when it changes).
    try {
      contacts::ContactStore(log->Path(), config.numbering.country);
    } catch (const std::exception& error) {
      logging::Warning(calls::TerminalText(error.what()));
    }
  }
  contacts::LiveCallerNames names(log->Path(), [](const std::string& warning) {
    logging::Warning(calls::TerminalText(warning));
  });
  const ContactOf contactOf = [&names](const calls::Call& call) { return names.Json(call); };
  CoreSettings coreSettings;
  coreSettings.virtualBoxes = source.virtualBoxes;
  coreSettings.names = config.codePage;
  ServiceCore core(*log, coreSettings);
  StreamHub hub(*log, NowUtcMs(), {}, contactOf);
  RelayFanOut relay(io, config.relayTo);
  ServeTerminal terminal(LogsCallers(config), [&names](const calls::Call& call) {
    const auto contact = names.For(call);
    return contact ? contact->name : std::string();
  });
  core.AddObserver(hub);
  core.AddObserver(relay);
  core.AddObserver(terminal);
  std::unique_ptr<mqtt::MqttPublisher> publisher;
  std::vector<const ServiceObserver*> healthParts = {&hub, &relay};
  if (mqttSettings) {
    publisher = std::make_unique<mqtt::MqttPublisher>(
        *mqttSettings, *log, KESTRUNE_VERSION,
        [](const std::string& line) { logging::Info(calls::TerminalText(line)); }, contactOf);
    core.AddObserver(*publisher);
    healthParts.push_back(publisher.get());
  }
  std::unique_ptr<webhook::WebhookSink> webhookSink;
  if (!webhooks.empty()) {
    webhookSink = std::make_unique<webhook::WebhookSink>(
        webhooks, *log, "kestrune/" KESTRUNE_VERSION,
        [](const std::string& line) { logging::Warning(calls::TerminalText(line)); }, contactOf,
        LineNames(config.lines));
    core.AddObserver(*webhookSink);
    healthParts.push_back(webhookSink.get());
  }
  ServiceMetrics metrics(*log, core, healthParts, KESTRUNE_VERSION);
  core.AddObserver(metrics);
  const LineNames lineNames(config.lines);
  Api api(*log, core, healthParts, &metrics, tls != nullptr, lineNames, serverSettings.accounts.get());
  if (webhookSink)
    api.SetResendWebhook([&webhookSink](const std::string& name) { return webhookSink->ResendFailed(name); });
  HttpServer server(io, serverSettings, api, hub, core);
  try {
    server.Start();
  } catch (const boost::system::system_error& error) {
    logging::Writef(logging::Level::Error, "cannot listen on %s:%u: %s",
                    calls::TerminalText(config.listen.host).c_str(), config.listen.port,
                    error.code().message().c_str());
    return kExitFailed;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kNetworkThreads; ++i) threads.emplace_back([&io] { io.run(); });

  LogKeeper keeper(*log, {{config.retentionDays, config.maxCalls}, config.backupDir, config.backupKeep},
                   [](logging::Level level, const std::string& line) { logging::Write(level, line); });
  if (publisher) publisher->Start();
  if (webhookSink) webhookSink->Start();
  core.Start();
  keeper.Start();
  // Until the library has started, the API answers 503; the address is shown
  // once it serves.
  while (!core.Ready()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  logging::Writef(logging::Level::Info, "the page is at %s (call log %s)",
                  PageAddress(server.Endpoint(), tls != nullptr).c_str(), log->Path().c_str());
  if (!tokenNote.empty()) logging::Info(tokenNote);
  if (tls) LogCertificateValidity(*tls);
  logging::Info(LoopbackNote(config, *serverSettings.accounts));
  for (const RelayTarget& target : config.relayTo)
    logging::Writef(logging::Level::Info, "relaying every event to %s:%u", calls::TerminalText(target.host).c_str(),
                    target.port);
  for (const webhook::WebhookSettings& hook : webhooks)
    logging::Writef(logging::Level::Info, "webhook %s: posting call updates to %s", hook.name.c_str(),
                    calls::TerminalText(hook.ShownUrl()).c_str());
  if (mqttSettings)
    logging::Writef(logging::Level::Info, "publishing to %s under %s/",
                    calls::TerminalText(mqttSettings->url.Text()).c_str(),
                    calls::TerminalText(mqttSettings->prefix).c_str());
  logging::Debug(LogsCallers(config) ? "calls logged with the caller's number and name"
                                     : "calls logged without the caller's number and name (log_calls = false)");

  int signal = 0;
  while (sigwait(&waitedSignals, &signal) == 0 && signal == SIGHUP) {
    if (!tls) {
      logging::Info("SIGHUP: no TLS certificate to read again");
    } else if (auto failure = tls->Reload(NowUnixSeconds())) {
      logging::Warning("SIGHUP: keeping the current certificate: " + calls::TerminalText(*failure));
    } else {
      logging::Info("SIGHUP: new connections get the certificate now in " + calls::TerminalText(tls->CertFile()));
      LogCertificateValidity(*tls);
    }
  }
  logging::Writef(logging::Level::Info, "stopping (%s)", signal == SIGINT ? "Ctrl-C" : "SIGTERM");

  keeper.Stop();
  server.Stop();
  core.Stop();   // open calls stored as interrupted and sent to every client
  if (publisher) publisher->Stop();  // a short time to send them, then offline
  if (webhookSink) webhookSink->Stop();  // what is not sent stays in the outbox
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
