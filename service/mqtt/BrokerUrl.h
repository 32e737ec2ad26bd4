// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where the broker is: mqtt://host[:port] (plain TCP, 1883) or mqtts://host[:port]
// (TLS, 8883). An IPv6 address is written in brackets. Credentials never belong in
// the URL: they would end up in process listings, logs and health output.

#include <stdexcept>
#include <string>

namespace kestrune::mqtt {

struct BrokerUrl {
  std::string host;
  int port = 1883;
  bool tls = false;

  // The URL as written back for messages and /healthz (never carries credentials).
  std::string Text() const;
};

struct BrokerUrlError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Throws BrokerUrlError with a message naming what is wrong.
BrokerUrl ParseBrokerUrl(const std::string& text);

}  // namespace kestrune::mqtt
