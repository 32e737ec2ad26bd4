// SPDX-License-Identifier: Apache-2.0
#include "service/mqtt/BrokerUrl.h"

#include <charconv>

namespace kestrune::mqtt {

std::string BrokerUrl::Text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

BrokerUrl ParseBrokerUrl(const std::string& text) {
  BrokerUrl url;
  std::string rest;
  if (text.starts_with("mqtt://")) {
    rest = text.substr(7);
  } else if (text.starts_with("mqtts://")) {
    rest = text.substr(8);
    url.tls = true;
    url.port = 8883;
  } else {
    throw BrokerUrlError("broker URL '" + text + "' must start with mqtt:// or mqtts://");
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find('@') != std::string::npos)
    throw BrokerUrlError(
        "the broker URL must not carry credentials; give username and password_file or "
        "password_env instead");
  if (rest.find_first_of("/?#") != std::string::npos)
    throw BrokerUrlError("broker URL '" + text + "' has a path or query; only host and port");

  std::string portText;
  if (rest.starts_with("[")) {
    const auto close = rest.find(']');
    if (close == std::string::npos) throw BrokerUrlError("broker URL '" + text + "': unclosed '['");
    url.host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') throw BrokerUrlError("broker URL '" + text + "': junk after ']'");
      portText = after.substr(1);
      if (portText.empty()) throw BrokerUrlError("broker URL '" + text + "': empty port");
    }
  } else {
    const auto colon = rest.find(':');
    url.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      portText = rest.substr(colon + 1);
      if (portText.empty()) throw BrokerUrlError("broker URL '" + text + "': empty port");
    }
  }
  if (url.host.empty()) throw BrokerUrlError("broker URL '" + text + "' has no host");
  for (char c : url.host)
    if (static_cast<unsigned char>(c) <= ' ' || c == '[' || c == ']')
      throw BrokerUrlError("broker URL '" + text + "': bad character in the host");
  if (!portText.empty()) {
    int port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535)
      throw BrokerUrlError("broker URL '" + text + "': port must be 1..65535");
    url.port = port;
  }
  return url;
}

}  // namespace kestrune::mqtt
