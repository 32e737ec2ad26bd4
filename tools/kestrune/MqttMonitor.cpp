// SPDX-License-Identifier: Apache-2.0
// `kestrune monitor --mqtt URL [--site S]`: the calls of every site publishing to a
// broker, each call update once.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

#include "calls/CallJson.h"
#include "logging/Log.h"
#include "calls/TerminalText.h"
#include "service/Config.h"
#include "service/mqtt/BrokerLink.h"
#include "service/mqtt/CallFeed.h"
#include "service/mqtt/MqttSettings.h"
#include "tools/kestrune/Arguments.h"
#include "tools/kestrune/Commands.h"
#include "tools/kestrune/ExitCodes.h"

namespace kestrune::cli {
namespace {

using namespace kestrune::mqtt;

std::atomic<bool> stopRequested{false};
extern "C" void OnStopSignal(int) { stopRequested.store(true); }

constexpr const char* kBase = "kestrune";

// TLS files and credentials from a config file's [mqtt] table; its url is not used.
void TakeSecurityFrom(const std::string& file, BrokerOptions& options) {
  const service::ServiceConfig config = service::LoadConfig(file);
  if (!config.mqtt) throw service::ConfigError(file + ": has no [mqtt] table");
  const MqttSettings settings = ParseMqttSettings(*config.mqtt, file);
  options.caFile = settings.caFile;
  options.certFile = settings.certFile;
  options.keyFile = settings.keyFile;
  options.username = settings.username;
  options.password = settings.password;
}

}  // namespace

int MonitorMqtt(const Args& args) {
  Arguments arguments(args, {"mqtt", "site", "duration", "config"});
  arguments.Allow({"mqtt", "site", "json", "duration", "config"});
  if (!arguments.Words().empty()) throw UsageError{"monitor takes no words"};
  BrokerOptions options;
  try {
    options.url = ParseBrokerUrl(*arguments.Value("mqtt"));
  } catch (const BrokerUrlError& error) {
    throw UsageError{error.what()};
  }
  std::string topic = std::string(kBase) + "/+/calls";
  if (const auto site = arguments.Value("site")) {
    if (!IsPlainTopicLevel(*site)) throw UsageError{"--site must be letters, digits, '-', '_' or '.'"};
    topic = std::string(kBase) + "/" + *site + "/calls";
  }
  if (const auto file = arguments.Value("config")) {
    try {
      TakeSecurityFrom(*file, options);
    } catch (const service::ConfigError& error) {
      logging::Error(error.what());
      return kExitFailed;
    }
  }
  const bool json = arguments.Flag("json");
  const long duration = arguments.Number("duration", 0, 86400 * 366, 0);
  options.clientId = "kestrune-monitor-" + std::to_string(::getpid()) + "-" +
                     std::to_string(std::random_device{}() % 100000);
  options.subscriptions = {topic};

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<std::string, std::string>> inbox;
  BrokerLink::Handlers handlers;
  handlers.message = [&](const std::string& t, const std::string& payload, bool) {
    std::lock_guard lock(mutex);
    if (inbox.size() < 100000) inbox.emplace_back(t, payload);
    wake.notify_one();
  };
  handlers.statusChanged = [&](const BrokerStatus& status) {
    if (status.state == BrokerState::Connecting || status.detail == "stopped") return;
    if (status.state == BrokerState::Down)
      logging::Warning(status.detail + "; trying again with back-off");
    else
      logging::Info(status.detail);
  };
  BrokerLink link(options, std::move(handlers));
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  logging::Writef(logging::Level::Info, "showing the calls on %s at %s (Ctrl-C ends)", topic.c_str(),
               options.url.Text().c_str());
  link.Start();

  CallRepeatFilter repeats;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(duration);
  std::unique_lock lock(mutex);
  while (!stopRequested && (duration == 0 || std::chrono::steady_clock::now() < end)) {
    wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return !inbox.empty(); });
    while (!inbox.empty()) {
      const auto [t, payload] = std::move(inbox.front());
      inbox.pop_front();
      lock.unlock();
      const auto site = SiteOfCallsTopic(t, kBase);
      try {
        if (!site) throw std::invalid_argument("not a calls topic of a site");
        nlohmann::json contact;
        const calls::Call call = ParseCallMessage(payload, &contact);
        if (repeats.FirstTime(call.id, call.update)) {
          nlohmann::json callJson = calls::ToJson(call);
          callJson["contact"] = contact;
          const std::string line = json ? nlohmann::json{{"site", *site}, {"call", callJson}}.dump()
                                        : FormatCallLine(*site, call, ContactName(contact));
          std::printf("%s\n", line.c_str());
          std::fflush(stdout);
        }
      } catch (const std::invalid_argument& error) {
        logging::Writef(logging::Level::Warning, "ignored a message on %s: %s", calls::TerminalText(t).c_str(),
                     calls::TerminalText(error.what()).c_str());
      }
      lock.lock();
    }
  }
  lock.unlock();
  link.Stop();
  return kExitOk;
}

}  // namespace kestrune::cli
