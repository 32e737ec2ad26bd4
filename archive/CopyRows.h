// SPDX-License-Identifier: Apache-2.0
#pragma once
// A batch of call updates as the rows of a PostgreSQL COPY in text format, in the
// column order of kStagedColumns: one line per update, tab between columns, \N for
// NULL, and backslash, tab, newline and carriage return escaped, so no text in a
// call can end a column or a row early. Pure.

#include <string>
#include <string_view>
#include <vector>

#include "archive/CallUpdate.h"

namespace kestrune::archive {

// The staging table's columns, in the order CopyRows writes them.
inline constexpr const char* kStagedColumns =
    "call_id, update_seq, site, box, slot, line, direction, number, number_standard, name, "
    "absence, "
    "result, started_at, answered_at, ended_at, rings, talk_seconds, dialled, virtual, "
    "party_key, party_e164, contact_name, note, utc_offset_minutes, local_day, line_label, department, "
    "payload";

// Appends the rows of `updates` to `out`.
void AppendCopyRows(const std::vector<CallUpdate>& updates, std::string& out);

// Appends `text` as one column of a COPY text row.
void AppendCopyText(std::string_view text, std::string& out);

}  // namespace kestrune::archive
