// SPDX-License-Identifier: Apache-2.0
// Missed calls still to return, by their far party's key: an outgoing call
// returns the missed calls of the party it dialled, an answered incoming call
// those of its caller. From schema 6 the writer keeps the list in callbacks, a
// row per key worked out again whenever a call of that key is written or
// pruned (keyed by the standard form before schema 8); a log of an older
// schema, which a reader does not migrate, is worked out from its calls at
// each read, keyed as it is read.
#include <sqlite3.h>

#include <algorithm>
#include <span>

#include "Kestrune/events/NormaliseNumber.h"
#include "calls/CallLogImpl.h"

namespace kestrune::calls {
namespace {

using sqlite::SqliteError;
using sqlite::Statement;

// The schema version from which the writer keeps callbacks and call_returns
// by the far party's key.
constexpr int kKeptFrom = kPartyKeysFrom;

void StandardNumber(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* text = sqlite3_value_text(argv[0]);
  const int size = sqlite3_value_bytes(argv[0]);
  const Bytes standard =
      text ? NormaliseNumber(std::span(text, size_t(size))) : Bytes{};
  sqlite3_result_text(context, reinterpret_cast<const char*>(standard.data()), int(standard.size()),
                      SQLITE_TRANSIENT);
}

// The state of one number (?1): its missed calls since it was last returned,
// counted, with the newest of them (of several at the same instant, the
// greatest id); no row when there are none.
const char* const kRefreshCallback = R"(
  WITH missed AS (
    SELECT id, started_at FROM calls WHERE party_key = ?1 AND result = 'missed'
      AND started_at > coalesce((SELECT max(started_at) FROM call_returns WHERE number = ?1), -1))
  INSERT INTO callbacks(number, times, newest_at, newest_id)
    SELECT ?1, count(*), max(started_at),
           (SELECT max(id) FROM missed WHERE started_at = (SELECT max(started_at) FROM missed))
    FROM missed HAVING count(*) > 0)";

// For each far party: when it was last returned; then its missed calls
// since, counted, with the newest of them. P stands for the key's expression.
const char* const kUnreturned = R"(
  WITH keyed AS (SELECT id, direction, answered_at, result, started_at, P AS party FROM calls),
  returned(number, at) AS (
    SELECT party, started_at FROM keyed
      WHERE (direction = 'out' OR answered_at IS NOT NULL) AND C),
  last_returned AS (SELECT number, max(at) AS at FROM returned GROUP BY number),
  missed AS (
    SELECT k.id, k.party, k.started_at FROM keyed k
      LEFT JOIN last_returned r ON r.number = k.party
      WHERE k.result = 'missed' AND C AND k.started_at > coalesce(r.at, -1)),
  grouped AS (
    -- With max() SQLite takes the bare id from the row holding the maximum.
    SELECT party AS g_number, count(*) AS g_times, max(started_at) AS g_newest,
      id AS g_id FROM missed GROUP BY party)
  SELECT )";

std::string Unreturned(int version) {
  std::string sql = kUnreturned;
  const auto put = [&](const std::string& mark, const std::string& text) {
    for (size_t at; (at = sql.find(mark)) != std::string::npos;) sql.replace(at, mark.size(), text);
  };
  put(" C", " " + numbers::CallableSql("party"));
  put(" P ", " " + PartyColumn(version) + " ");
  return sql;
}

}  // namespace

void RegisterStandardNumber(sqlite::Database& db) {
  sqlite3_create_function(db.Handle(), "standard_number", 1,
                          SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                          StandardNumber, nullptr, nullptr);
}

void CallLog::Impl::PrepareCallbacks() {
  callbackNumbersOf = std::make_unique<Statement>(*db, R"(
      SELECT party_key FROM calls WHERE id = ?1
      UNION SELECT number FROM call_returns WHERE id = ?1)");
  returnDelete = std::make_unique<Statement>(*db, "DELETE FROM call_returns WHERE id = ?1");
  returnInsert = std::make_unique<Statement>(
      *db, "INSERT INTO call_returns(id, number, started_at) VALUES (?1, ?2, ?3)");
  callbackDelete = std::make_unique<Statement>(*db, "DELETE FROM callbacks WHERE number = ?1");
  callbackInsert = std::make_unique<Statement>(*db, kRefreshCallback);
}

std::vector<std::string> CallLog::Impl::CallbackNumbersOf(const std::string& id) {
  std::vector<std::string> numbers;
  callbackNumbersOf->Bind(1, id);
  while (callbackNumbersOf->Step()) numbers.push_back(callbackNumbersOf->Text(0));
  callbackNumbersOf->Reset();
  return numbers;
}

void CallLog::Impl::ForgetReturn(const std::string& id) { returnDelete->Bind(1, id).Run(); }

void CallLog::Impl::RecordReturn(const Call& c) {
  ForgetReturn(c.id);
  const bool returns = c.direction == Direction::Out || c.answeredAt;
  if (returns && numbers::IsCallable(c.partyKey))
    returnInsert->Bind(1, c.id).Bind(2, c.partyKey).Bind(3, c.startedAt).Run();
}

void CallLog::Impl::RefreshCallbacks(const std::vector<std::string>& numbers) {
  std::vector<std::string> distinct = numbers;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  for (const std::string& number : distinct) {
    if (!numbers::IsCallable(number)) continue;
    callbackDelete->Bind(1, number).Run();
    callbackInsert->Bind(1, number).Run();
  }
}

namespace {

// Throws SqliteError.
std::vector<UnreturnedCaller> ReadUnreturned(sqlite::Database& db, int version, int limit) {
  std::vector<UnreturnedCaller> callers;
  // An older log, which a reader does not migrate, is worked out from its calls.
  const std::string sql =
      version >= kKeptFrom
          ? std::string(R"(WITH page AS (
                SELECT number AS b_number, times AS b_times, newest_at AS b_at, newest_id AS b_id
                FROM callbacks ORDER BY newest_at DESC, newest_id DESC LIMIT ?1)
              SELECT )") + kColumns + R"(, b_number, b_times FROM page JOIN calls ON id = b_id
              ORDER BY b_at DESC, b_id DESC)"
          : Unreturned(version) + Columns(version) +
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
    return ReadUnreturned(*impl_->db, impl_->version, limit);
  } catch (const SqliteError& e) {
    impl_->Fail(e);
  }
}

std::vector<UnreturnedCaller> UnreturnedInLog(const std::string& path, int limit) {
  try {
    sqlite::Database db(path, SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(db.Handle(), 5000);  // a writer may be mid-checkpoint
    const int version = int(db.Int("PRAGMA user_version"));
    const numbers::PartyIdentity parties(StoredPlan(db, version));
    RegisterPartyKey(db, parties);
    return ReadUnreturned(db, version, limit);
  } catch (const SqliteError& e) {
    throw CallLogError("call log " + path + ": " + e.what());
  }
}

}  // namespace kestrune::calls
