// SPDX-License-Identifier: Apache-2.0
#pragma once
// The Host rule of the service and of the archive's metrics server: a request
// has exactly one Host header (RFC 9112: one in HTTP/1.1, at most one before;
// two could name different services to this server and to a proxy in front of
// it), and a server that asks no token serves only requests whose Host names
// it, so that a web page elsewhere cannot reach it through a name that points
// at this machine.
//
// Pure after Allow; any thread.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace kestrune::service {

class HostRule {
 public:
  // Any name (a token guards the server) until Allow is called.
  HostRule() = default;
  // Only the names of the address listened on (listenHost as configured),
  // localhost, 127.0.0.1 and [::1], each with the port.
  void Allow(const boost::asio::ip::address& listening, const std::string& listenHost, unsigned short port);

  // Why a request with that many Host headers, of that HTTP version
  // (11 for 1.1), naming that host, is refused (a 400), or nullopt. Apart
  // from Beast's types, which its users build with different string views.
  std::optional<std::string> Refusal(std::size_t hostHeaders, unsigned version, std::string_view host) const;

 private:
  std::set<std::string> names_;  // lower case
};

}  // namespace kestrune::service
