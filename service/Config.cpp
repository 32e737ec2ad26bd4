// SPDX-License-Identifier: Apache-2.0
#include "service/Config.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <boost/asio/ip/address.hpp>

namespace kestrune::service {
namespace {

std::string Where(const std::string& file, const toml::node& node, const std::string& key) {
  return file + ":" + std::to_string(node.source().begin.line) + ": " + key;
}

unsigned short ParsePort(const std::string& digits, const std::string& what) {
  unsigned port = 0;
  const auto* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, port);
  if (digits.empty() || ec != std::errc() || ptr != end || port == 0 || port > 65535)
    throw ConfigError(what + ": '" + digits + "' is no port (1..65535)");
  return static_cast<unsigned short>(port);
}

// Splits "host:port", "[v6]:port", "host", "[v6]"; port empty when absent.
std::pair<std::string, std::string> SplitHostPort(const std::string& text, const std::string& what) {
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) throw ConfigError(what + ": '" + text + "' lacks its ']'");
    std::string rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':')
      throw ConfigError(what + ": '" + text + "': expected ':' after ']'");
    return {text.substr(1, close - 1), rest.empty() ? "" : rest.substr(1)};
  }
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return {text, ""};
  if (text.find(':') != colon)
    throw ConfigError(what + ": '" + text + "': write an IPv6 address as [ADDRESS]:PORT");
  return {text.substr(0, colon), text.substr(colon + 1)};
}

const std::string& StringValue(const toml::node& node, const std::string& where) {
  const auto* value = node.as_string();
  if (!value) throw ConfigError(where + ": expected a string");
  return value->get();
}

std::int64_t IntegerValue(const toml::node& node, const std::string& where, std::int64_t min,
                          std::int64_t max) {
  const auto* value = node.as_integer();
  if (!value || value->get() < min || value->get() > max)
    throw ConfigError(where + ": expected a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max));
  return value->get();
}

// Box identities and labels are shown on the page and in every output: one
// line of printable text, bounded.
std::string NameText(const toml::node& node, const std::string& where, bool mayBeEmpty) {
  const std::string& text = StringValue(node, where);
  if ((!mayBeEmpty && text.empty()) || text.size() > 128 ||
      std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    throw ConfigError(where + ": expected 1 to 128 characters on one line");
  return text;
}

LineName ParseLineTable(const toml::node& node, const std::string& file) {
  const std::string where = Where(file, node, "line");
  const auto* table = node.as_table();
  if (!table) throw ConfigError(where + ": expected [[line]] tables");
  LineName name;
  bool hasBox = false, hasLine = false;
  for (const auto& [key, value] : *table) {
    const std::string field(key.str());
    const std::string at = Where(file, value, "line." + field);
    if (field == "box") {
      name.box = NameText(value, at, false);
      hasBox = true;
    } else if (field == "line") {
      name.line = int(IntegerValue(value, at, 0, 255));
      hasLine = true;
    } else if (field == "label") {
      name.label = NameText(value, at, false);
    } else if (field == "department") {
      name.department = NameText(value, at, false);
    } else {
      throw ConfigError(at + ": unknown key (known: box, line, label, department)");
    }
  }
  if (!hasBox || !hasLine) throw ConfigError(where + ": needs box (an identity or \"*\") and line");
  if (name.label.empty() && name.department.empty()) throw ConfigError(where + ": needs a label or a department");
  return name;
}

}  // namespace

ListenAddress ParseListenAddress(const std::string& text, const std::string& what) {
  auto [host, port] = SplitHostPort(text, what);
  if (port.empty()) throw ConfigError(what + ": expected ADDRESS:PORT, got '" + text + "'");
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  if (ec) throw ConfigError(what + ": '" + host + "' is no IP address");
  return {host, ParsePort(port, what)};
}

RelayTarget ParseRelayTarget(const std::string& text, const std::string& what) {
  auto [host, port] = SplitHostPort(text, what);
  if (host.empty()) throw ConfigError(what + ": '" + text + "' names no host");
  for (unsigned char c : host)
    if (c <= ' ' || c >= 0x7f) throw ConfigError(what + ": '" + text + "' is no host name");
  return {host, port.empty() ? static_cast<unsigned short>(9022) : ParsePort(port, what)};
}

bool IsLoopback(const std::string& host) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .is_loopback();
  return address.is_loopback();
}

ServiceConfig LoadConfig(const std::string& path) {
  // A device or a folder named by mistake is refused before it is read: toml++
  // would read /dev/zero without end.
  constexpr std::uintmax_t kMaxSize = 1024 * 1024;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw ConfigError(path + ": " + (std::filesystem::exists(path, ec) ? "not a regular file" : "no such file"));
  if (std::filesystem::file_size(path, ec) > kMaxSize) throw ConfigError(path + ": larger than 1 MB");
  toml::table table;
  try {
    table = toml::parse_file(path);
  } catch (const toml::parse_error& error) {
    const auto& begin = error.source().begin;
    throw ConfigError(path + ":" + std::to_string(begin.line) + ": " +
                      std::string(error.description()));
  }
  ServiceConfig config;
  config.file = path;
  // The tables are moved out, not copied: toml++ copies a node without its
  // place in the file, which the errors of their readers name.
  for (auto& [key, node] : table) {
    const std::string name(key.str());
    const std::string where = Where(path, node, name);
    if (name == "listen") {
      config.listen = ParseListenAddress(StringValue(node, where), where);
    } else if (name == "db") {
      const std::string& db = StringValue(node, where);
      if (db.empty()) throw ConfigError(where + ": expected a file name");
      config.db = db;
    } else if (name == "demo") {
      const auto* value = node.as_boolean();
      if (!value) throw ConfigError(where + ": expected true or false");
      config.demo = value->get();
    } else if (name == "relay_to") {
      const auto* list = node.as_array();
      if (!list) throw ConfigError(where + ": expected a list of hosts");
      for (const auto& item : *list) {
        const std::string itemWhere = Where(path, item, name);
        config.relayTo.push_back(ParseRelayTarget(StringValue(item, itemWhere), itemWhere));
      }
    } else if (name == "retention_days") {
      config.retentionDays = int(IntegerValue(node, where, 1, 1000000));
    } else if (name == "max_calls") {
      config.maxCalls = IntegerValue(node, where, 1, 2000000000);
    } else if (name == "backup_dir") {
      const std::string& dir = StringValue(node, where);
      if (dir.empty()) throw ConfigError(where + ": expected a folder");
      config.backupDir = dir;
    } else if (name == "backup_keep") {
      config.backupKeep = int(IntegerValue(node, where, 1, 1000));
    } else if (name == "max_connections") {
      config.maxConnections = std::size_t(IntegerValue(node, where, 1, 1000000));
    } else if (name == "log_level") {
      config.logLevel = logging::ParseLevel(StringValue(node, where));
      if (!config.logLevel) throw ConfigError(where + ": expected " + logging::kLevelNames);
    } else if (name == "log_calls") {
      const auto* value = node.as_boolean();
      if (!value) throw ConfigError(where + ": expected true or false");
      config.logCalls = value->get();
    } else if (name == "trust_loopback") {
      const auto* value = node.as_boolean();
      if (!value) throw ConfigError(where + ": expected true or false");
      config.trustLoopback = value->get();
    } else if (name == "code_page") {
      const auto page = text::ParseNameCodePage(StringValue(node, where));
      if (!page) throw ConfigError(where + ": expected " + text::kNameCodePages);
      config.codePage = *page;
    } else if (name == "tls_cert" || name == "tls_key") {
      const std::string& file = StringValue(node, where);
      if (file.empty()) throw ConfigError(where + ": expected a PEM file");
      // A relative name is read beside the config file, wherever the service starts.
      (name == "tls_cert" ? config.tlsCert : config.tlsKey) =
          (std::filesystem::absolute(path).parent_path() / file).string();
    } else if (name == "country" || name == "area_code") {
      try {
        const std::string& value = StringValue(node, where);
        if (name == "country") {
          config.numbering.country = numbers::CheckedCountry(value);
          config.countryGiven = true;
        }
        if (name == "area_code") config.numbering.areaCode = numbers::CheckedAreaCode(value);
      } catch (const numbers::PlanError& bad) {
        throw ConfigError(where + ": " + bad.what());
      }
    } else if (name == "line") {
      const auto* tables = node.as_array();
      if (!tables) throw ConfigError(where + ": expected [[line]] tables");
      for (const auto& item : *tables) {
        LineName line = ParseLineTable(item, path);
        for (const LineName& earlier : config.lines)
          if (earlier.box == line.box && earlier.line == line.line)
            throw ConfigError(Where(path, item, "line") + ": box " + line.box + " line " +
                              std::to_string(line.line) + " is named twice");
        config.lines.push_back(std::move(line));
      }
    } else if (name == "mqtt") {
      auto* mqtt = node.as_table();
      if (!mqtt) throw ConfigError(where + ": expected a table [mqtt]");
      config.mqtt = std::move(*mqtt);
    } else if (name == "webhook") {
      auto* list = node.as_array();
      if (!list || !list->is_array_of_tables()) throw ConfigError(where + ": expected tables [[webhook]]");
      for (toml::node& hook : *list) config.webhooks.push_back(std::move(*hook.as_table()));
    } else if (name == "archive") {
      auto* archive = node.as_table();
      if (!archive) throw ConfigError(where + ": expected a table [archive]");
      config.archive = std::move(*archive);
    } else {
      throw ConfigError(where + ": unknown key (known: listen, db, demo, relay_to, retention_days, max_calls, "
                        "backup_dir, backup_keep, max_connections, log_level, log_calls, code_page, tls_cert, "
                        "tls_key, country, area_code, trust_loopback, [[line]], [mqtt], [[webhook]], [archive])");
    }
  }
  if (config.tlsCert.has_value() != config.tlsKey.has_value())
    throw ConfigError(path + ": " + (config.tlsCert ? "tls_cert needs tls_key" : "tls_key needs tls_cert") +
                      " (the certificate and its private key)");
  return config;
}

}  // namespace kestrune::service
