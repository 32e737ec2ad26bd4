// SPDX-License-Identifier: Apache-2.0
#include "archive/CopyRows.h"

#include <nlohmann/json.hpp>

#include "calls/CallJson.h"

namespace kestrune::archive {
namespace {

// A column as ->> would give it from the published JSON: strings bare, numbers and
// booleans as JSON writes them, null as NULL.
void AppendField(const nlohmann::json& value, std::string& out) {
  if (value.is_null()) {
    // Written directly because AppendCopyText would double the backslash, and COPY would then read
    // the two-character text \N instead of NULL.
    out += "\\N";
  } else if (value.is_string()) {
    AppendCopyText(value.get_ref<const std::string&>(), out);
  } else {
    AppendCopyText(value.dump(), out);
  }
}

}  // namespace

// Works byte by byte, so multi-byte UTF-8 passes through unchanged. A call text that is literally
// \N comes out as \\N and so stays distinct from NULL.
void AppendCopyText(std::string_view text, std::string& out) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

void AppendCopyRows(const std::vector<CallUpdate>& updates, std::string& out) {
  // Must match the first 19 names of kStagedColumns in order; the empty entry marks where the site
  // goes, which comes from the update and not from the call's JSON.
  static const char* const kFields[] = {"id",         "update",       "",
                                        "box",        "slot",         "line",
                                        "direction",  "number",       "number_standard",
                                        "name",       "absence",      "result",
                                        "started_at", "answered_at",  "ended_at",
                                        "rings",      "talk_seconds", "dialled",
                                        "virtual"};
  auto optional = [&out](const auto& value) {
    if (value)
      AppendField(*value, out);
    else
      out += "\\N";
    out += '\t';
  };
  for (const CallUpdate& update : updates) {
    // Not const: payload[field] below adds a null for a key that is absent, so its column becomes
    // \N.
    nlohmann::json payload = calls::ToJson(update.call);
    for (const char* field : kFields) {
      if (*field == '\0')
        AppendCopyText(update.site, out);
      else
        AppendField(payload[field], out);
      out += '\t';
    }
    AppendCopyText(update.partyKey, out);
    out += '\t';
    optional(update.partyE164);
    optional(update.contactName);
    AppendCopyText(update.note, out);
    out += '\t';
    optional(update.utcOffsetMinutes);
    // Started at 23:30 UTC with an offset of 60 minutes, a call gets the next day's date here.
    AppendCopyText(update.LocalDay(), out);
    out += '\t';
    optional(update.lineLabel);
    optional(update.department);
    // Merged only after the columns are written; on an equal key the added field replaces the
    // call's.
    payload.update(update.added);
    AppendCopyText(payload.dump(), out);
    out += '\n';
  }
}

}  // namespace kestrune::archive
