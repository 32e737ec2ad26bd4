// SPDX-License-Identifier: Apache-2.0
#pragma once
// Calls as JSON objects (one per line for JSON Lines output). Times are ISO 8601
// UTC with milliseconds, "2026-12-13T20:15:03.123Z", null when unset.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calls/Call.h"

namespace kestrune::calls {

nlohmann::json ToJson(const Call&);
// Throws nlohmann::json::exception or std::invalid_argument on a malformed object
// (a field missing or of another type, a number that is no whole number of
// its field's range, a malformed time).
Call CallFromJson(const nlohmann::json&);

std::string FormatUtc(int64_t ms);
// "2026-12-13T20:15:03.123Z", "2026-12-13T20:15:03Z", "2026-12-13 20:15", "2026-12-13"
// (all UTC); nullopt if malformed.
std::optional<int64_t> ParseUtc(std::string_view);

}  // namespace kestrune::calls
