// SPDX-License-Identifier: Apache-2.0
#include "service/http/HostRule.h"

#include "text/AsciiCase.h"

namespace kestrune::service {

// Builds the set of accepted Host values once, and then judges each request by its header count
// and by that set.
void HostRule::Allow(const boost::asio::ip::address& listening, const std::string& listenHost, unsigned short port) {
  const std::string suffix = ":" + std::to_string(port);
  // An IPv6 host is bracketed to set it apart from the port: "::1" with 8080 gives "[::1]:8080".
  const std::string host = listening.is_v6() ? "[" + listenHost + "]" : listenHost;
  names_ = {text::AsciiLower(host + suffix), "localhost" + suffix, "127.0.0.1" + suffix, "[::1]" + suffix};
}

std::optional<std::string> HostRule::Refusal(std::size_t hostHeaders, unsigned version, std::string_view host) const {
  if (hostHeaders > 1 || (hostHeaders == 0 && version >= 11)) return "a request has exactly one Host header";
  // An empty set accepts every name.
  if (!names_.empty() && !names_.contains(text::AsciiLower(host))) return "the Host header does not name this service";
  return std::nullopt;
}

}  // namespace kestrune::service
