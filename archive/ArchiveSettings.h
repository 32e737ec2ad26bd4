// SPDX-License-Identifier: Apache-2.0
#pragma once
// The archive's settings: the [archive] table of the service's config file, with
// the broker (URL, user name and password, keepalive) from its [mqtt] table as for
// publishing:
//
//   [archive]
//   dsn       = "host=/run/postgresql dbname=kestrune"   # or dsn_file, for a DSN with a password
//   group     = "kestrune-archive"   # the shared subscription's group: archives that split the load
//   client_id = "kestrune-archive-<host>"  # stable per process: the broker keeps its session
//   root      = "kestrune"           # the sites publish under <root>/<site>/calls
//   batch_max = 1000                 # updates per transaction at most
//   metrics_listen = "127.0.0.1:9469"  # GET /metrics here (ADDRESS:PORT); unset: not served
//   metrics_token_file = "/etc/kestrune/archive-token"  # needed off loopback: the bearer token,
//                                    # made (mode 0600) when the file is not there

#include <optional>
#include <string>

#include "service/Config.h"
#include "service/mqtt/MqttSettings.h"

namespace kestrune::archive {

struct ArchiveSettings {
  std::string dsn;  // may hold a password: never shown (RedactedDsn)
  std::string group = "kestrune-archive";
  std::string clientId;
  std::string root = "kestrune";
  size_t batchMax = 1000;
  mqtt::MqttSettings broker;
  std::optional<service::ListenAddress> metricsListen;
  std::string metricsTokenFile;  // set whenever metricsListen is off loopback

  std::string Filter() const { return "$share/" + group + "/" + root + "/+/calls"; }
};

// Reads both tables of the config file; throws service::ConfigError naming the file,
// the line and the key.
ArchiveSettings LoadArchiveSettings(const std::string& file);

}  // namespace kestrune::archive
