// SPDX-License-Identifier: Apache-2.0
#include "service/mqtt/MqttSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <boost/asio/ip/host_name.hpp>
#include <mosquitto.h>

namespace kestrune::mqtt {
namespace {

// A password longer than this is a wrong file (or /dev/zero), not a password.
constexpr size_t kPasswordMax = 4096;

// An MQTT string (topic, client id, user name) is at most 65535 bytes. The topics
// are the prefixes with up to a few hundred bytes of levels and ids after them, and
// brokers refuse topics of too many levels (mosquitto: 200), so the prefixes are held
// well inside both: a prefix that breaks them would make every connection fail.
constexpr size_t kMqttStringMax = 65535;
constexpr size_t kPrefixMax = 65000;
constexpr size_t kPrefixLevelsMax = 100;

class TableReader {
 public:
  TableReader(const toml::table& table, const std::string& file) : table_(table), file_(file) {}

  [[noreturn]] void Fail(const toml::node* node, const std::string& key,
                         const std::string& message) const {
    const auto& where = node ? node->source() : table_.source();
    throw service::ConfigError(file_ + ":" + std::to_string(where.begin.line) + ": mqtt." + key + ": " +
                          message);
  }

  std::optional<std::string> String(const std::string& key) const {
    const toml::node* node = table_.get(key);
    if (!node) return std::nullopt;
    if (!node->is_string()) Fail(node, key, "must be a string");
    return node->value<std::string>();
  }

  std::optional<int64_t> Integer(const std::string& key, int64_t min, int64_t max) const {
    const toml::node* node = table_.get(key);
    if (!node) return std::nullopt;
    if (!node->is_integer()) Fail(node, key, "must be a whole number");
    const int64_t value = *node->value<int64_t>();
    if (value < min || value > max)
      Fail(node, key, "must be between " + std::to_string(min) + " and " + std::to_string(max));
    return value;
  }

  const toml::node* Node(const std::string& key) const { return table_.get(key); }

 private:
  const toml::table& table_;
  const std::string& file_;
};

std::string ReadPasswordFile(const TableReader& reader, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error))
    reader.Fail(reader.Node("password_file"), "password_file", "'" + path + "' cannot be read");
  if (!std::filesystem::is_regular_file(path, error))
    reader.Fail(reader.Node("password_file"), "password_file",
                "'" + path + "' is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in)
    reader.Fail(reader.Node("password_file"), "password_file", "'" + path + "' cannot be read");
  std::string password(kPasswordMax + 1, '\0');
  in.read(password.data(), static_cast<std::streamsize>(password.size()));
  password.resize(static_cast<size_t>(in.gcount()));
  if (password.size() > kPasswordMax)
    reader.Fail(reader.Node("password_file"), "password_file",
                "'" + path + "' is too long to hold a password");
  // One line; the line end an editor adds is not part of it.
  if (!password.empty() && password.back() == '\n') password.pop_back();
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty())
    reader.Fail(reader.Node("password_file"), "password_file", "'" + path + "' is empty");
  return password;
}

void RequireReadableFile(const TableReader& reader, const std::string& key,
                         const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || !std::ifstream(path))
    reader.Fail(reader.Node(key), key, "'" + path + "' is not a readable file");
}

// The client library refuses, at every connection, what MQTT does not allow in a
// string: malformed UTF-8, U+0000 and the control characters.
void RequireMqttString(const TableReader& reader, const std::string& key, const std::string& value,
                       size_t maxBytes) {
  if (value.size() > maxBytes)
    reader.Fail(reader.Node(key), key,
                "is " + std::to_string(value.size()) + " bytes; at most " +
                    std::to_string(maxBytes) + " are allowed");
  if (mosquitto_validate_utf8(value.data(), static_cast<int>(value.size())) != MOSQ_ERR_SUCCESS)
    reader.Fail(reader.Node(key), key, "holds a control character, which MQTT does not allow");
}

void RequireTopicPrefix(const TableReader& reader, const std::string& key,
                        const std::string& value) {
  RequireMqttString(reader, key, value, kPrefixMax);
  const size_t levels = 1 + static_cast<size_t>(std::count(value.begin(), value.end(), '/'));
  if (levels > kPrefixLevelsMax)
    reader.Fail(reader.Node(key), key,
                "has " + std::to_string(levels) + " topic levels; at most " +
                    std::to_string(kPrefixLevelsMax) + " are allowed");
}

}  // namespace

bool IsPlainTopicLevel(const std::string& text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
      return false;
  return true;
}

MqttSettings ParseMqttSettings(const toml::table& table, const std::string& file) {
  static const std::set<std::string> kKeys = {
      "url",       "ca_file", "cert_file", "key_file",         "username",  "password_file",
      "password_env", "client_id", "site", "prefix", "keepalive", "discovery_prefix",
      "outbox_max"};
  TableReader reader(table, file);
  for (const auto& [key, node] : table)
    if (!kKeys.contains(std::string(key.str())))
      reader.Fail(&node, std::string(key.str()), "unknown key");

  MqttSettings settings;
  const auto url = reader.String("url");
  if (!url) reader.Fail(nullptr, "url", "is required (mqtt://host:1883 or mqtts://host:8883)");
  try {
    settings.url = ParseBrokerUrl(*url);
  } catch (const BrokerUrlError& error) {
    reader.Fail(reader.Node("url"), "url", error.what());
  }

  settings.caFile = reader.String("ca_file").value_or("");
  settings.certFile = reader.String("cert_file").value_or("");
  settings.keyFile = reader.String("key_file").value_or("");
  for (const auto& [key, path] : {std::pair{"ca_file", settings.caFile},
                                  std::pair{"cert_file", settings.certFile},
                                  std::pair{"key_file", settings.keyFile}}) {
    if (path.empty()) continue;
    if (!settings.url.tls) reader.Fail(reader.Node(key), key, "needs an mqtts:// url");
    RequireReadableFile(reader, key, path);
  }
  if (settings.certFile.empty() != settings.keyFile.empty())
    reader.Fail(reader.Node(settings.certFile.empty() ? "key_file" : "cert_file"),
                settings.certFile.empty() ? "key_file" : "cert_file",
                "cert_file and key_file go together");

  settings.username = reader.String("username").value_or("");
  RequireMqttString(reader, "username", settings.username, kMqttStringMax);
  const auto passwordFile = reader.String("password_file");
  const auto passwordEnv = reader.String("password_env");
  if (passwordFile && passwordEnv)
    reader.Fail(reader.Node("password_env"), "password_env",
                "give password_file or password_env, not both");
  if ((passwordFile || passwordEnv) && settings.username.empty())
    reader.Fail(reader.Node(passwordFile ? "password_file" : "password_env"),
                passwordFile ? "password_file" : "password_env", "a password needs a username");
  if (passwordFile) settings.password = ReadPasswordFile(reader, *passwordFile);
  if (passwordEnv) {
    const char* value = std::getenv(passwordEnv->c_str());
    if (!value || !*value)
      reader.Fail(reader.Node("password_env"), "password_env",
                  "the environment variable '" + *passwordEnv + "' is not set");
    settings.password = value;
  }

  settings.site = reader.String("site").value_or("");
  if (!reader.Node("site")) settings.site = boost::asio::ip::host_name();
  if (!IsPlainTopicLevel(settings.site))
    reader.Fail(reader.Node("site"), "site",
                "'" + settings.site + "' must be letters, digits, '-', '_' or '.'");

  settings.prefix = reader.String("prefix").value_or("kestrune/" + settings.site);
  if (settings.prefix.empty() || settings.prefix.front() == '/' || settings.prefix.back() == '/' ||
      settings.prefix.find_first_of("+#") != std::string::npos ||
      settings.prefix.find('\0') != std::string::npos)
    reader.Fail(reader.Node("prefix"), "prefix",
                "must be a topic without wildcards and without a leading or trailing '/'");
  RequireTopicPrefix(reader, "prefix", settings.prefix);

  settings.clientId = reader.String("client_id").value_or("kestrune-" + settings.site);
  if (settings.clientId.empty() || settings.clientId.size() > 128)
    reader.Fail(reader.Node("client_id"), "client_id", "must be 1 to 128 characters");
  RequireMqttString(reader, "client_id", settings.clientId, kMqttStringMax);

  settings.keepalive = static_cast<int>(reader.Integer("keepalive", 5, 65535).value_or(60));
  settings.discoveryPrefix = reader.String("discovery_prefix").value_or("homeassistant");
  if (settings.discoveryPrefix.find_first_of("+#") != std::string::npos)
    reader.Fail(reader.Node("discovery_prefix"), "discovery_prefix", "must not hold wildcards");
  RequireTopicPrefix(reader, "discovery_prefix", settings.discoveryPrefix);
  settings.outboxMax =
      static_cast<size_t>(reader.Integer("outbox_max", 100, 100'000'000).value_or(100000));
  return settings;
}

}  // namespace kestrune::mqtt
