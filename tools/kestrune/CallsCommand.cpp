// SPDX-License-Identifier: Apache-2.0
// calls: lists the call log, newest first.
#include <cstdio>
#include <ctime>

#include "calls/CallCsv.h"
#include "logging/Log.h"
#include "calls/CallJson.h"
#include "calls/CallLog.h"
#include "calls/TerminalText.h"
#include "calls/TimeBounds.h"
#include "tools/kestrune/Arguments.h"
#include "contacts/CallerNames.h"
#include "contacts/LiveCallerNames.h"
#include "tools/kestrune/Commands.h"
#include "tools/kestrune/ExitCodes.h"
#include "tools/kestrune/LogChoice.h"
#include "calls/EventFormat.h"

namespace kestrune::cli {
namespace {

std::optional<int64_t> Date(const Arguments& arguments, const std::string& name) {
  const auto text = arguments.Value(name);
  if (!text) return std::nullopt;
  const int64_t nowMs = int64_t(std::time(nullptr)) * 1000;
  if (*text == "today") return calls::LocalDayStart(nowMs, 0);
  if (*text == "yesterday") return calls::LocalDayStart(nowMs, 1);
  const auto ms = calls::ParseTimeBound(*text);
  if (!ms)
    throw UsageError{"--" + name + ": '" + *text + "' is no time such as today, yesterday, " +
                     calls::kTimeBoundForms};
  return ms;
}

// The local time with its offset, or UTC with --utc: a text --since takes back.
std::string When(int64_t ms, bool utc) {
  return utc ? calls::FormatUtcTime(ms) : calls::FormatLocalTime(ms);
}

std::string Row(const calls::Call& c, const contacts::ContactMatch* contact, const std::string& note,
                bool utc) {
  std::string row = When(c.startedAt, utc);
  row += "  line " + std::to_string(c.line) + "  " + std::string(calls::ToText(c.direction)) +
         "  " + std::string(calls::ToText(c.result));
  if (c.Open()) row += " (open)";
  if (c.waiting) row += "  waiting";
  if (contact) row += "  " + contact->name;  // the phone book's name first
  if (!c.number.empty()) row += "  " + c.number;
  if (!c.absence.empty()) row += "  number " + c.absence;
  // The network's name beside the phone book's, unless it says the same.
  if (!c.name.empty() && !(contact && contact->name == c.name)) row += "  \"" + c.name + "\"";
  if (!c.dialled.empty()) row += "  dialled " + c.dialled;
  if (c.rings) row += "  rings " + std::to_string(c.rings);
  if (c.answeredAt) row += "  talk " + std::to_string(c.talkSeconds) + "s";
  row += "  [" + c.box + "]";
  if (!note.empty()) row += "  note: " + note;
  return calls::TerminalText(row);
}

enum class Format { Text, Json, Csv };

// One line per number with missed calls not yet returned, newest first.
void UnreturnedList(const calls::CallLog& log, contacts::CallerNames& names, int limit,
                    Format format, bool utc) {
  if (format == Format::Csv) std::fputs("number,contact,times,last_missed,last_call_id\r\n", stdout);
  for (const calls::UnreturnedCaller& caller : log.Unreturned(limit)) {
    const calls::Call& c = caller.latest;
    const contacts::ContactMatch* contact = names.For(c);
    std::string out;
    if (format == Format::Json) {
      out = calls::DumpJson({{"number", c.number},
                             {"number_standard", c.numberStandard},
                             {"party_key", caller.partyKey},
                             {"times", caller.times},
                             {"contact", names.Json(c)},
                             {"last_call", calls::ToJson(c)}}) + "\n";
    } else if (format == Format::Csv) {
      out = calls::CsvCell(c.number) + "," + names.CsvCell(c) + "," + std::to_string(caller.times) +
            "," + calls::FormatUtc(c.startedAt) + "," + c.id + "\r\n";
    } else {
      out = When(c.startedAt, utc) + "  " + (contact ? contact->name + "  " : std::string()) + c.number +
            (c.name.empty() ? "" : "  \"" + c.name + "\"") + "  missed " +
            std::to_string(caller.times) + (caller.times == 1 ? " time" : " times");
      out = calls::TerminalText(out) + "\n";
    }
    std::fputs(out.c_str(), stdout);
  }
}

}  // namespace

int Calls(const Args& args) {
  // The action is the first word wherever the options stand: the command line
  // hands a command its known options before its words.
  const Arguments words(args, {"since", "until", "line", "box", "number", "result", "direction", "limit", "db",
                               "retention-days", "max-calls", "search", "country", "area-code"});
  if (!words.Words().empty()) {
    const std::string& action = words.Words()[0];
    if (action == "backup" || action == "restore" || action == "prune" || action == "rekey")
      return CallsMaintenance(args);
  }
  Arguments arguments(args, {"since", "until", "line", "box", "number", "result", "direction", "limit", "db",
                             "search"});
  arguments.Allow({"since", "until", "line", "box", "number", "result", "direction", "limit", "json", "csv",
                   "db", "search", "unreturned", "utc"});
  if (!arguments.Words().empty()) throw UsageError{"calls takes no words"};
  if (arguments.Flag("json") && arguments.Flag("csv")) throw UsageError{"--json or --csv, not both"};

  calls::CallQuery query;
  query.since = Date(arguments, "since");
  query.until = Date(arguments, "until");
  if (query.since && query.until && *query.since >= *query.until)
    throw UsageError{"--since " + *arguments.Value("since") + " is not before --until " +
                     *arguments.Value("until")};
  if (arguments.Value("line")) query.line = int(arguments.Number("line", 1, 255, 1));
  query.box = arguments.Value("box");
  query.number = arguments.Value("number");
  query.result = arguments.Value("result");
  if (query.result && !calls::ResultFromText(*query.result))
    throw UsageError{"--result: one of ringing, answered, missed, outgoing, interrupted"};
  if (const auto direction = arguments.Value("direction")) {
    query.direction = calls::DirectionFromText(*direction);
    if (!query.direction) throw UsageError{"--direction: in or out"};
  }
  if (const auto text = arguments.Value("search")) {
    try {
      query.search = calls::ParseSearch(*text);
    } catch (const calls::SearchError& bad) {
      throw UsageError{std::string("--") + bad.what()};
    }
  }
  const long limit = arguments.Number("limit", 1, 100000000, 100);
  const bool unreturned = arguments.Flag("unreturned");
  if (unreturned && (query.since || query.until || query.line || query.box || query.number ||
                     query.result || query.direction || query.search))
    throw UsageError{"--unreturned takes only --limit, --json, --csv, --utc and --db"};

  const std::string path = CallLogToRead(arguments.Value("db"));
  if (NoFileAt(path)) {
    logging::Writef(logging::Level::Error, "no call log at %s", calls::TerminalText(path).c_str());
    return kExitFailed;
  }
  try {
    const calls::CallLog log(path, calls::CallLog::ReadOnly{});
    contacts::CallerNames names(path, contacts::ContactStore::ReadOnly{}, [](const std::string& warning) {
      logging::Warning(warning);
    });
    if (unreturned) {
      UnreturnedList(log, names, int(std::min<long>(limit, 100000)),
                     arguments.Flag("json") ? Format::Json : arguments.Flag("csv") ? Format::Csv : Format::Text,
                     arguments.Flag("utc"));
      return kExitOk;
    }
    query = names.WithContacts(std::move(query));
    if (arguments.Flag("csv")) std::fputs(calls::CsvHeader().c_str(), stdout);
    long shown = 0;
    for (;;) {
      query.limit = int(std::min<long>(1000, limit - shown));
      const calls::CallPage page = log.Query(query);
      for (const calls::Call& c : page.calls) {
        const contacts::ContactMatch* contact = names.For(c);
        const std::string note = log.Note(c.id);
        std::string out;
        if (arguments.Flag("json")) {
          nlohmann::json json = calls::ToJson(c);
          json["contact"] = contacts::MatchJson(contact);
          json["note"] = note;
          out = calls::DumpJson(json) + "\n";
        } else if (arguments.Flag("csv")) {
          out = calls::ToCsvRow(c, {contact ? contact->name : "", note, "", ""});
        } else {
          out = Row(c, contact, note, arguments.Flag("utc")) + "\n";
        }
        std::fputs(out.c_str(), stdout);
      }
      shown += long(page.calls.size());
      if (!page.nextCursor || shown >= limit) break;
      query.cursor = page.nextCursor;
    }
  } catch (const calls::CallLogError& error) {
    logging::Error(calls::TerminalText(error.what()));
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace kestrune::cli
