// SPDX-License-Identifier: Apache-2.0
#pragma once
// The since/until bounds of call queries as users write them: ISO 8601 times
// with an offset (2026-12-13T09:00+03:30, ...Z), times without one and plain
// dates (2026-12-13, its midnight) in the service's time zone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::calls {

// Milliseconds since the epoch, or nullopt for text that is no such time.
// zone names an IANA time zone ("Asia/Tehran"); empty means the service's:
// TZ when it names one, else the system's (/etc/localtime). A local time that
// a clock change skips or repeats resolves to its earliest instant.
std::optional<int64_t> ParseTimeBound(std::string_view text, std::string_view zone = {});

// The midnight that starts the local day daysBefore days before the one that
// holds nowMs, in the service's time zone: the bound "today" (0) or
// "yesterday" (1) stands for.
int64_t LocalDayStart(int64_t nowMs, int daysBefore);

// A time as people in the service's zone read it, to the second, with its
// offset: "2027-01-03 15:00:00+03:30", "2027-01-03 11:30:00Z" in UTC. Either
// form is a bound ParseTimeBound takes back.
std::string FormatLocalTime(int64_t ms);
std::string FormatUtcTime(int64_t ms);

// What ParseTimeBound accepts, for messages.
inline constexpr const char* kTimeBoundForms =
    "2026-12-13, 2026-12-13T09:00, 2026-12-13 09:00:30 or with an offset: "
    "2026-12-13T09:00+03:30, 2026-12-13T05:30Z";

}  // namespace kestrune::calls
