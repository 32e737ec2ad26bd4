// SPDX-License-Identifier: Apache-2.0
#pragma once
// The consumer end of <prefix>/calls: reading call messages from any number of sites
// and showing each call update once, although the at-least-once delivery of the
// publishers may bring one twice. Pure; not thread-safe.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "calls/Call.h"

namespace kestrune::mqtt {

// Remembers the latest `capacity` (id, update) pairs seen; older ones are forgotten,
// so memory stays bounded however long the feed runs.
class CallRepeatFilter {
 public:
  explicit CallRepeatFilter(size_t capacity = 200000) : capacity_(capacity) {}
  // True the first time a pair is seen.
  bool FirstTime(const std::string& id, int64_t update);

 private:
  size_t capacity_;
  std::unordered_set<std::string> seen_;
  std::deque<std::string> order_;
};

// The site of a topic "<base>/<site>/calls", or nullopt for any other topic.
std::optional<std::string> SiteOfCallsTopic(const std::string& topic, const std::string& base);

// Parses a call message; throws std::invalid_argument saying what is wrong.
// contact, when given, gets the message's "contact" (from the publisher's phone
// book): {"id", "name", "label"}, or null when it has none or names no calls.
calls::Call ParseCallMessage(const std::string& payload, nlohmann::json* contact = nullptr);
// The name of such a contact, "" for null or a malformed one.
std::string ContactName(const nlohmann::json& contact);

// One line for the terminal: site, box slot and line, direction, caller (the
// phone book's name first, the network's beside it when it differs), result.
std::string FormatCallLine(const std::string& site, const calls::Call& call,
                           const std::string& contactName = "");

}  // namespace kestrune::mqtt
