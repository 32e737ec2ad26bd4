// SPDX-License-Identifier: Apache-2.0
#pragma once
// GET /api/v1/stats: the query's parameters checked and read, and the report
// as JSON.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "calls/CallStats.h"
#include "service/http/Target.h"

namespace kestrune::service {

// Throws ApiError (bad_parameter) with the message for a 400 answer.
calls::StatsQuery ParseStatsQuery(const Target& target, int64_t nowMs, int localUtcOffsetMinutes);

// The report, or nullopt while another request's report is being computed: at
// an offset off the quarter hours a report reads every call of its range (over
// a second for a year of a million calls), so one client asking again and
// again must not take every core from the service.
std::optional<calls::StatsReport> ComputeStatsUnlessBusy(const std::string& logPath, const calls::StatsQuery&);

nlohmann::json StatsJson(const calls::StatsQuery& query, const calls::StatsReport& report);

}  // namespace kestrune::service
