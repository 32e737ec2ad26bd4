// SPDX-License-Identifier: Apache-2.0
#include "archive/ArchiveSettings.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/ip/host_name.hpp>

#include "service/Config.h"

namespace kestrune::archive {
namespace {

std::string Where(const std::string& file, const toml::node* node, const std::string& key) {
  return file + ":" + std::to_string(node ? node->source().begin.line : 0) + ": archive." + key;
}

std::string String(const toml::table& table, const std::string& file, const std::string& key,
                   const std::string& fallback) {
  const toml::node* node = table.get(key);
  if (!node) return fallback;
  if (!node->is_string()) throw service::ConfigError(Where(file, node, key) + ": must be a string");
  return *node->value<std::string>();
}

bool PlainLevel(const std::string& text) { return !text.empty() && mqtt::IsPlainTopicLevel(text); }

}  // namespace

ArchiveSettings LoadArchiveSettings(const std::string& file) {
  const service::ServiceConfig config = service::LoadConfig(file);
  if (!config.archive) throw service::ConfigError(file + ": has no [archive] table");
  if (!config.mqtt) throw service::ConfigError(file + ": has no [mqtt] table (the broker)");
  const toml::table& table = *config.archive;
  for (const auto& [key, node] : table) {
    const std::string name(key.str());
    if (name != "dsn" && name != "dsn_file" && name != "group" && name != "client_id" &&
        name != "root" && name != "batch_max" && name != "metrics_listen" && name != "metrics_token_file")
      throw service::ConfigError(Where(file, &node, name) +
                                 ": unknown key (known: dsn, dsn_file, group, client_id, root, batch_max, "
                                 "metrics_listen, metrics_token_file)");
  }
  ArchiveSettings settings;
  settings.broker = mqtt::ParseMqttSettings(*config.mqtt, file);
  const bool hasDsn = table.contains("dsn"), hasFile = table.contains("dsn_file");
  if (hasDsn == hasFile)
    throw service::ConfigError(file + ": [archive] needs either dsn or dsn_file");
  if (hasDsn) {
    settings.dsn = String(table, file, "dsn", "");
  } else {
    const std::string path = String(table, file, "dsn_file", "");
    std::error_code error;
    // A FIFO would hold the start in open(), waiting for a writer.
    if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error))
      throw service::ConfigError(Where(file, table.get("dsn_file"), "dsn_file") + ": '" + path +
                                 "' is not a regular file");
    std::ifstream in(path);
    if (!in) throw service::ConfigError(Where(file, table.get("dsn_file"), "dsn_file") + ": '" + path +
                                        "' cannot be read");
    std::getline(in, settings.dsn);  // one line
  }
  if (settings.dsn.empty()) throw service::ConfigError(file + ": archive: the DSN is empty");
  settings.group = String(table, file, "group", settings.group);
  if (!PlainLevel(settings.group))
    throw service::ConfigError(Where(file, table.get("group"), "group") +
                               ": must be letters, digits, '-', '_' or '.'");
  settings.root = String(table, file, "root", settings.root);
  if (settings.root.empty() || settings.root.find_first_of("+#") != std::string::npos ||
      settings.root.front() == '/' || settings.root.back() == '/')
    throw service::ConfigError(Where(file, table.get("root"), "root") + ": must be a topic without wildcards");
  settings.clientId = String(table, file, "client_id", "kestrune-archive-" + boost::asio::ip::host_name());
  if (settings.clientId.empty() || settings.clientId.size() > 128)
    throw service::ConfigError(Where(file, table.get("client_id"), "client_id") + ": 1 to 128 characters");
  if (const toml::node* node = table.get("batch_max")) {
    const auto value = node->value<int64_t>();
    if (!node->is_integer() || *value < 1 || *value > 10000)
      throw service::ConfigError(Where(file, node, "batch_max") + ": must be between 1 and 10000");
    settings.batchMax = static_cast<size_t>(*value);
  }
  if (const toml::node* node = table.get("metrics_listen")) {
    const std::string where = Where(file, node, "metrics_listen");
    settings.metricsListen = service::ParseListenAddress(String(table, file, "metrics_listen", ""), where);
  }
  settings.metricsTokenFile = String(table, file, "metrics_token_file", "");
  if (settings.metricsListen && !service::IsLoopback(settings.metricsListen->host) &&
      settings.metricsTokenFile.empty())
    throw service::ConfigError(Where(file, table.get("metrics_listen"), "metrics_listen") +
                               ": off loopback /metrics needs a bearer token: set metrics_token_file");
  return settings;
}

}  // namespace kestrune::archive
