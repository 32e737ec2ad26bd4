// SPDX-License-Identifier: Apache-2.0
#pragma once
// Which peers the relay listener accepts lines from. A peer is allowed when its
// address lies in one of the listed networks, or when the list holds "*".
//
// The list text: addresses ("192.168.1.7", "::1") and networks in CIDR form
// ("10.0.0.0/8", "fe80::/10"), separated by commas and/or blanks; "*" allows
// every peer; an empty list allows none. IPv4 addresses are compared in their
// IPv4-mapped IPv6 form (::ffff:a.b.c.d), so a peer that reaches an IPv6 socket
// with a mapped address is judged as the IPv4 address it is.
//
// Threads: every member may be called from any thread.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrune {

// An IPv6 address, or an IPv4 address in its mapped form.
using PeerAddress = std::array<std::uint8_t, 16>;

// Loopback, private and link-local networks: the peers allowed at load.
inline constexpr std::string_view kDefaultRelayPeers =
    "127.0.0.0/8, ::1, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, fc00::/7, "
    "fe80::/10";

struct PeerNetwork {
  PeerAddress address{};
  unsigned prefixBits = 128;
};

struct PeerList {
  bool everyone = false;
  std::vector<PeerNetwork> networks;
};

// Nothing when any entry is not an address, a network or "*".
std::optional<PeerList> ParsePeerList(std::string_view text);

bool PeerListAllows(const PeerList& list, const PeerAddress& peer);

class PeerFilter {
 public:
  PeerFilter();

  // Replaces the list; a text that does not parse leaves the old list and
  // returns false.
  bool SetList(std::string_view text);
  bool Allows(const PeerAddress& peer) const;

 private:
  mutable std::mutex mutex_;
  PeerList list_;
};

}  // namespace kestrune
