// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/relay/PeerFilter.h"

#include <asio/ip/address.hpp>
#include <charconv>
#include <string>
#include <utility>

namespace kestrune {
namespace {

constexpr unsigned kMappedPrefixBits = 96;

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::optional<PeerNetwork> ParseNetwork(std::string_view entry) {
  std::string_view addressText = entry.substr(0, entry.find('/'));
  asio::error_code error;
  asio::ip::address address = asio::ip::make_address(std::string(addressText), error);
  if (error) return std::nullopt;

  PeerNetwork network;
  unsigned maxBits = 128;
  if (address.is_v4()) {
    network.address = asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
    maxBits = 32;
  } else {
    network.address = address.to_v6().to_bytes();
  }

  unsigned bits = maxBits;
  if (addressText.size() < entry.size()) {
    std::string_view prefixText = entry.substr(addressText.size() + 1);
    auto [end, status] =
        std::from_chars(prefixText.data(), prefixText.data() + prefixText.size(), bits);
    if (prefixText.empty() || status != std::errc() ||
        end != prefixText.data() + prefixText.size() || bits > maxBits) {
      return std::nullopt;
    }
  }
  network.prefixBits = maxBits == 32 ? bits + kMappedPrefixBits : bits;
  return network;
}

bool InNetwork(const PeerNetwork& network, const PeerAddress& peer) {
  unsigned bits = network.prefixBits;
  for (std::size_t i = 0; bits > 0; ++i) {
    unsigned take = bits < 8 ? bits : 8;
    auto mask = static_cast<std::uint8_t>(0xFF00u >> take);
    if ((network.address[i] ^ peer[i]) & mask) return false;
    bits -= take;
  }
  return true;
}

}  // namespace

std::optional<PeerList> ParsePeerList(std::string_view text) {
  PeerList list;
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsSeparator(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::string_view entry = text.substr(i, end - i);
    i = end;
    if (entry == "*") {
      list.everyone = true;
      continue;
    }
    std::optional<PeerNetwork> network = ParseNetwork(entry);
    if (!network) return std::nullopt;
    list.networks.push_back(*network);
  }
  return list;
}

bool PeerListAllows(const PeerList& list, const PeerAddress& peer) {
  if (list.everyone) return true;
  for (const PeerNetwork& network : list.networks) {
    if (InNetwork(network, peer)) return true;
  }
  return false;
}

PeerFilter::PeerFilter() : list_(*ParsePeerList(kDefaultRelayPeers)) {}

bool PeerFilter::SetList(std::string_view text) {
  std::optional<PeerList> list = ParsePeerList(text);
  if (!list) return false;
  std::lock_guard lock(mutex_);
  list_ = std::move(*list);
  return true;
}

bool PeerFilter::Allows(const PeerAddress& peer) const {
  std::lock_guard lock(mutex_);
  return PeerListAllows(list_, peer);
}

}  // namespace kestrune
