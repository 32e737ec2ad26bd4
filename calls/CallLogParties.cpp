// SPDX-License-Identifier: Apache-2.0
// The far parties' keys in the log: the numbering plan they are in (kept in
// log_settings, so that every reader keys what it is asked as the writer
// did), the SQL functions that work a key out, and the work of keying every
// call again (the migration to schema 8, a rekey after the plan changed).
#include <sqlite3.h>

#include "calls/CallLogImpl.h"
#include "calls/CallParty.h"
#include "calls/CallRollupSchema.h"

namespace kestrune::calls {
namespace {

using sqlite::Statement;

std::string_view TextOf(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text ? std::string_view(text, size_t(sqlite3_value_bytes(value))) : std::string_view();
}

void Result(sqlite3_context* context, const std::string& key) {
  sqlite3_result_text(context, key.data(), int(key.size()), SQLITE_TRANSIENT);
}

// party_of(direction, number, absence, dialled)
void PartyOf(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto& parties = *static_cast<const numbers::PartyIdentity*>(sqlite3_user_data(context));
  const bool in = TextOf(argv[0]) != "out";
  Result(context, in ? parties.KeyOf(TextOf(argv[1]), TextOf(argv[2])) : parties.KeyOf(TextOf(argv[3])));
}

// party_key(number)
void PartyKey(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto& parties = *static_cast<const numbers::PartyIdentity*>(sqlite3_user_data(context));
  Result(context, parties.KeyOf(TextOf(argv[0])));
}

// Rows keyed per statement: a progress report between them.
constexpr int64_t kRowsPerStep = 20000;

// The calls that return a number's missed calls, and the numbers with missed
// calls since their last return, from the calls' keys.
std::string RebuildCallbacks() {
  return R"(
  DELETE FROM call_returns;
  DELETE FROM callbacks;
  INSERT INTO call_returns SELECT id, party_key, started_at FROM calls
    WHERE ((direction = 'in' AND answered_at IS NOT NULL) OR direction = 'out') AND )" +
         numbers::CallableSql("party_key") + R"(;
  WITH missed AS (
      SELECT c.id, c.party_key AS number, c.started_at FROM calls c
        WHERE c.result = 'missed' AND )" + numbers::CallableSql("c.party_key") + R"(
          AND c.started_at > coalesce((SELECT max(r.started_at) FROM call_returns r
                                         WHERE r.number = c.party_key), -1)),
    grouped AS (SELECT number, count(*) AS times, max(started_at) AS newest_at
                  FROM missed GROUP BY number)
    INSERT INTO callbacks SELECT g.number, g.times, g.newest_at,
           (SELECT max(m.id) FROM missed m WHERE m.number = g.number
              AND m.started_at = g.newest_at)
      FROM grouped g;)";
}

}  // namespace

std::string PartyColumn(int version) {
  return version >= kPartyKeysFrom ? "party_key" : "party_of(direction, number, absence, dialled)";
}

std::string Columns(int version) {
  return version >= kPartyKeysFrom ? kColumns : std::string(kStateColumns) + ", " + PartyColumn(version);
}

void RegisterPartyKey(sqlite::Database& db, const numbers::PartyIdentity& parties) {
  auto* data = const_cast<numbers::PartyIdentity*>(&parties);
  sqlite3_create_function(db.Handle(), "party_of", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, data,
                          PartyOf, nullptr, nullptr);
  sqlite3_create_function(db.Handle(), "party_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, data,
                          PartyKey, nullptr, nullptr);
}

numbers::NumberingPlan StoredPlan(sqlite::Database& db, int version) {
  numbers::NumberingPlan plan;
  if (version < kPartyKeysFrom) return plan;
  Statement s(db, "SELECT key, value FROM log_settings WHERE key IN ('country', 'area_code')");
  while (s.Step()) (s.Text(0) == "country" ? plan.country : plan.areaCode) = s.Text(1);
  return plan;
}

void CallLog::Impl::AssignParty(Call& c) const { c.partyKey = PartyKeyOf(c, *parties); }

void CallLog::Impl::Rekey() {
  const numbers::NumberingPlan& plan = parties->Plan();
  Statement(*db, "INSERT OR REPLACE INTO log_settings(key, value) VALUES ('country', ?1), "
                 "('area_code', ?2)")
      .Bind(1, plan.country)
      .Bind(2, plan.areaCode)
      .Run();
  // Keyed row by row, the triggers would move every call's count from its
  // old key to its new one; caller_totals is filled once at the end instead,
  // and the index on the keys built once they are all there.
  db->Exec(kDropRollupTriggers);
  db->Exec("DROP INDEX IF EXISTS calls_party");
  const int64_t total = db->Int("SELECT (SELECT count(*) FROM calls) + (SELECT count(*) FROM call_updates)");
  int64_t done = 0;
  for (const std::string table : {"calls", "call_updates"}) {
    const int64_t first = db->Int("SELECT coalesce(min(rowid), 1) FROM " + table);
    const int64_t last = db->Int("SELECT coalesce(max(rowid), 0) FROM " + table);
    Statement update(*db, "UPDATE " + table +
                              " SET party_key = party_of(direction, number, absence, dialled) "
                              "WHERE rowid >= ?1 AND rowid < ?2");
    for (int64_t from = first; from <= last; from += kRowsPerStep) {
      update.Bind(1, from).Bind(2, from + kRowsPerStep).Run();
      done += db->Changes();
      if (progress) progress(done, total);
    }
  }
  db->Exec("CREATE INDEX calls_party ON calls(party_key, started_at)");
  db->Exec(PartyRollupTriggers());
  db->Exec(PartyCallerTotals());
  db->Exec(RebuildCallbacks());
}

void CallLog::Rekey() {
  std::lock_guard lock(impl_->mutex);
  Impl& m = *impl_;
  if (m.readOnly) m.Refuse("opened for reading only");
  try {
    sqlite::Transaction t(*m.db);
    m.Rekey();
    t.Commit();
  } catch (const sqlite::SqliteError& e) {
    m.Fail(e);
  }
}

const numbers::PartyIdentity& CallLog::Parties() const { return *impl_->parties; }

}  // namespace kestrune::calls
