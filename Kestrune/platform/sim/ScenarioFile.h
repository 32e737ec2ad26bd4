// SPDX-License-Identifier: Apache-2.0
#pragma once
// Scenario texts and files as a user hands them over: FSK caller IDs without
// a date carry the local time at which the scenario was read.

#include <string>
#include <string_view>

#include "Kestrune/platform/sim/Scenario.h"

namespace kestrune {

ParsedScenario ParseScenarioNow(std::string_view text, const std::string& name);
// A file that cannot be read (ReadScenarioText.h) is an error of line 0.
// Never throws.
ParsedScenario LoadScenarioFile(const std::string& path);

}  // namespace kestrune
