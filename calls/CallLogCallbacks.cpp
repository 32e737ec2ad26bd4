// SPDX-License-Identifier: Apache-2.0
// Missed calls still to return. An incoming call carries its number's
// standard form; an outgoing one only the digits dialled, put in the same
// form here (standard_number) so that a callback finds the missed calls it
// returns.
#include <sqlite3.h>

#include <algorithm>
#include <span>

#include "Kestrune/events/NormaliseNumber.h"
#include "calls/CallLogImpl.h"

namespace kestrune::calls {
namespace {

using sqlite::SqliteError;
using sqlite::Statement;

void StandardNumber(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* text = sqlite3_value_text(argv[0]);
  const int size = sqlite3_value_bytes(argv[0]);
  const Bytes standard =
      text ? NormaliseNumber(std::span(text, size_t(size))) : Bytes{};
  sqlite3_result_text(context, reinterpret_cast<const char*>(standard.data()), int(standard.size()),
                      SQLITE_TRANSIENT);
}

// For each number: when it was last returned; then its missed calls since,
// counted, with the newest of them.
const char* const kUnreturned = R"(
  WITH returned(number, at) AS (
    SELECT number_standard, started_at FROM calls
      WHERE direction = 'in' AND answered_at IS NOT NULL AND number_standard != ''
    UNION ALL
    SELECT standard_number(dialled), started_at FROM calls
      WHERE direction = 'out' AND dialled != ''),
  last_returned AS (SELECT number, max(at) AS at FROM returned GROUP BY number),
  missed AS (
    SELECT c.id, c.number_standard, c.started_at FROM calls c
      LEFT JOIN last_returned r ON r.number = c.number_standard
      WHERE c.result = 'missed' AND c.number_standard != '' AND c.started_at > coalesce(r.at, -1)),
  grouped AS (
    -- With max() SQLite takes the bare id from the row holding the maximum.
    SELECT number_standard AS g_number, count(*) AS g_times, max(started_at) AS g_newest,
      id AS g_id FROM missed GROUP BY number_standard)
  SELECT )";

}  // namespace

void RegisterStandardNumber(sqlite::Database& db) {
  sqlite3_create_function(db.Handle(), "standard_number", 1,
                          SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                          StandardNumber, nullptr, nullptr);
}

namespace {

// Throws SqliteError.
std::vector<UnreturnedCaller> ReadUnreturned(sqlite::Database& db, int limit) {
  std::vector<UnreturnedCaller> callers;
  const std::string sql = std::string(kUnreturned) + kColumns +
                          R"(, g_number, g_times FROM grouped JOIN calls ON id = g_id
      ORDER BY g_newest DESC, g_id DESC LIMIT ?1)";
  Statement s(db, sql);
  s.Bind(1, int64_t(std::max(1, limit)));
  while (s.Step()) callers.push_back({s.Text(kColumnCount), s.Int(kColumnCount + 1), ReadCall(s)});
  return callers;
}

}  // namespace

std::vector<UnreturnedCaller> CallLog::Unreturned(int limit) const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->db) return {};
  try {
    return ReadUnreturned(*impl_->db, limit);
  } catch (const SqliteError& e) {
    impl_->Fail(e);
  }
}

std::vector<UnreturnedCaller> UnreturnedInLog(const std::string& path, int limit) {
  try {
    sqlite::Database db(path, SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(db.Handle(), 5000);  // a writer may be mid-checkpoint
    RegisterStandardNumber(db);
    return ReadUnreturned(db, limit);
  } catch (const SqliteError& e) {
    throw CallLogError("call log " + path + ": " + e.what());
  }
}

}  // namespace kestrune::calls
