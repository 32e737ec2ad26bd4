// SPDX-License-Identifier: Apache-2.0
#pragma once
// The publisher's settings, as the [mqtt] table of the service's config file gives
// them, with every default applied and the password already read. The password is
// held only here and handed to the client library; nothing prints it.

#include <cstddef>
#include <optional>
#include <string>

#include <toml++/toml.h>

#include "service/Config.h"
#include "service/mqtt/Backoff.h"
#include "service/mqtt/BrokerUrl.h"

namespace kestrune::mqtt {

struct MqttSettings {
  BrokerUrl url;
  std::string caFile, certFile, keyFile;  // empty: system CAs / no client certificate
  std::string username;
  std::optional<std::string> password;
  std::string clientId;         // default kestrune-<site>
  std::string site;             // default: the host name
  std::string prefix;           // default kestrune/<site>
  int keepalive = 60;           // seconds
  std::string discoveryPrefix;  // default homeassistant; empty: no discovery
  size_t outboxMax = 100000;
  BackoffSettings reconnect;    // not in the file; tests shorten it
  // Not in the table: the config file's [[line]] names, which the call
  // messages and the discovered entities carry.
  service::LineNames lines;
};

// Reads the [mqtt] table of `file`. Reads the password from password_file or the
// environment variable password_env. Throws service::ConfigError naming the file,
// the line and the key.
MqttSettings ParseMqttSettings(const toml::table& table, const std::string& file);

// A topic level made of letters, digits, '-', '_' and '.' only (site names).
bool IsPlainTopicLevel(const std::string& text);

}  // namespace kestrune::mqtt
