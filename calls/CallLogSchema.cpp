// SPDX-License-Identifier: Apache-2.0
// The call log's schema: the migrations from each version to the next, and the
// checks that decide whether a file is a call log this version may open.
#include <sys/stat.h>

#include <functional>
#include <iterator>

#include "calls/CallLogImpl.h"
#include "calls/CallRollupSchema.h"

namespace kestrune::calls {
namespace {

using sqlite::Database;
using sqlite::SqliteError;
using sqlite::Statement;
using sqlite::Transaction;

// Each entry takes the schema from the version before it to its own number.
// Version 1 was the calls table alone; version 2 adds the outbox and the
// indexes the queries need at millions of calls; version 3 keeps every update
// of a call (call_updates, whose seq is the log's sequence), ties outbox
// messages to their call, and queues the broker messages of updates written
// by a process that could not build them (outbox_deferred); version 4 adds
// notes on calls and the search index; version 5 indexes calls by box, so that
// the boxes a log has seen are read in one index step per box; version 6 keeps
// the state of the missed calls still to return (see below); version 7 adds
// the statistics rollup (CallRollupSchema.cpp); version 8 gives every call
// and update its far party's key (party_key), keeps the numbering plan the
// keys are in (log_settings), and keys the missed calls to return and the
// top callers on it (CallLogParties.cpp fills them in the same transaction); version 9 names
// each outbox row's sink (the output that delivers it: every row before it
// was MQTT's), indexed so that each sink reads its own rows in order, and
// when each row was queued (UTC ms), so that a sink gives up on a row by its age.
//
// The search index (call_search) is an FTS5 trigram table whose rowid is the
// call's rowid, kept in step by triggers so that every write to calls (the
// writer's INSERT OR REPLACE, the recovery's UPDATE, a prune's DELETE) changes
// it in the same transaction. INSERT OR REPLACE fires no delete trigger, so the
// entry of the row it replaces goes before the insert. The calls table has no
// INTEGER PRIMARY KEY, so VACUUM may renumber its rows: Vacuum rebuilds the
// index after it. The number column holds the number as received, its
// standard form and the digits dialled, so that any 3 or more digits of any
// of them find the call.
//
// call_returns holds each call that returns a number's missed calls (an
// answered incoming call from it, an outgoing call to it, by the standard form
// of the digits dialled), and callbacks one row per number with missed calls
// since its last return: how many, and the newest. The writer keeps both in
// the transaction that writes the call (and a prune in the one that deletes
// it), so the list to call back is read from callbacks alone. standard_number
// is registered on the connection before migrating.
const std::string kMigrations[] = {
    R"(CREATE TABLE calls(
         id TEXT PRIMARY KEY NOT NULL,
         box TEXT NOT NULL, slot INTEGER NOT NULL, line INTEGER NOT NULL,
         direction TEXT NOT NULL,
         number TEXT NOT NULL, number_standard TEXT NOT NULL, name TEXT NOT NULL,
         absence TEXT NOT NULL, checksum TEXT NOT NULL, caller_date TEXT NOT NULL,
         waiting INTEGER NOT NULL, virtual INTEGER NOT NULL,
         started_at INTEGER NOT NULL, answered_at INTEGER, ended_at INTEGER,
         rings INTEGER NOT NULL, result TEXT NOT NULL, talk_seconds INTEGER NOT NULL,
         dialled TEXT NOT NULL, "update" INTEGER NOT NULL,
         seq INTEGER NOT NULL, stored_at INTEGER NOT NULL);)",
    R"(CREATE TABLE outbox(
         seq INTEGER PRIMARY KEY AUTOINCREMENT,
         topic TEXT NOT NULL, payload BLOB NOT NULL,
         qos INTEGER NOT NULL, retain INTEGER NOT NULL, is_call_update INTEGER NOT NULL);
       CREATE INDEX calls_started ON calls(started_at, id);
       CREATE INDEX calls_number ON calls(number, started_at);
       CREATE INDEX calls_number_standard ON calls(number_standard, started_at);
       CREATE INDEX calls_seq ON calls(seq);
       CREATE INDEX calls_open ON calls(ended_at) WHERE ended_at IS NULL;)",
    R"(CREATE TABLE call_updates(
         seq INTEGER PRIMARY KEY AUTOINCREMENT,
         id TEXT NOT NULL,
         box TEXT NOT NULL, slot INTEGER NOT NULL, line INTEGER NOT NULL,
         direction TEXT NOT NULL,
         number TEXT NOT NULL, number_standard TEXT NOT NULL, name TEXT NOT NULL,
         absence TEXT NOT NULL, checksum TEXT NOT NULL, caller_date TEXT NOT NULL,
         waiting INTEGER NOT NULL, virtual INTEGER NOT NULL,
         started_at INTEGER NOT NULL, answered_at INTEGER, ended_at INTEGER,
         rings INTEGER NOT NULL, result TEXT NOT NULL, talk_seconds INTEGER NOT NULL,
         dialled TEXT NOT NULL, "update" INTEGER NOT NULL,
         stored_at INTEGER NOT NULL);
       -- Of the updates before this version only each call's latest is known.
       INSERT INTO call_updates SELECT seq, id, box, slot, line, direction, number,
         number_standard, name, absence, checksum, caller_date, waiting, virtual, started_at,
         answered_at, ended_at, rings, result, talk_seconds, dialled, "update", stored_at
         FROM calls ORDER BY seq;
       CREATE INDEX call_updates_call ON call_updates(id, seq);
       CREATE INDEX call_updates_stored ON call_updates(stored_at);
       ALTER TABLE outbox ADD COLUMN call_id TEXT;
       CREATE INDEX outbox_call ON outbox(call_id) WHERE call_id IS NOT NULL;
       CREATE TABLE outbox_deferred(seq INTEGER PRIMARY KEY);)",
    R"(CREATE TABLE call_notes(
         id TEXT PRIMARY KEY NOT NULL, note TEXT NOT NULL, updated_at INTEGER NOT NULL);
       CREATE VIRTUAL TABLE call_search USING fts5(number, name, note, tokenize = 'trigram');
       INSERT INTO call_search(rowid, number, name, note)
         SELECT rowid, number || ' ' || number_standard || ' ' || dialled, name, '' FROM calls;
       CREATE TRIGGER call_search_replace BEFORE INSERT ON calls BEGIN
         DELETE FROM call_search WHERE rowid = (SELECT rowid FROM calls WHERE id = new.id);
       END;
       CREATE TRIGGER call_search_insert AFTER INSERT ON calls BEGIN
         INSERT INTO call_search(rowid, number, name, note) VALUES (new.rowid,
           new.number || ' ' || new.number_standard || ' ' || new.dialled, new.name,
           coalesce((SELECT note FROM call_notes WHERE id = new.id), ''));
       END;
       CREATE TRIGGER call_search_update AFTER UPDATE OF number, number_standard, dialled, name
         ON calls BEGIN
         UPDATE call_search SET number = new.number || ' ' || new.number_standard || ' ' ||
           new.dialled, name = new.name WHERE rowid = new.rowid;
       END;
       CREATE TRIGGER call_search_delete AFTER DELETE ON calls BEGIN
         DELETE FROM call_search WHERE rowid = old.rowid;
       END;
       CREATE TRIGGER call_notes_insert AFTER INSERT ON call_notes BEGIN
         UPDATE call_search SET note = new.note
           WHERE rowid = (SELECT rowid FROM calls WHERE id = new.id);
       END;
       CREATE TRIGGER call_notes_update AFTER UPDATE ON call_notes BEGIN
         UPDATE call_search SET note = new.note
           WHERE rowid = (SELECT rowid FROM calls WHERE id = new.id);
       END;
       CREATE TRIGGER call_notes_delete AFTER DELETE ON call_notes BEGIN
         UPDATE call_search SET note = ''
           WHERE rowid = (SELECT rowid FROM calls WHERE id = old.id);
       END;)",
    R"(CREATE INDEX IF NOT EXISTS calls_box ON calls(box, started_at);)",
    R"(CREATE TABLE call_returns(
         id TEXT PRIMARY KEY NOT NULL, number TEXT NOT NULL, started_at INTEGER NOT NULL)
         WITHOUT ROWID;
       CREATE INDEX call_returns_number ON call_returns(number, started_at);
       INSERT INTO call_returns
         SELECT id, number_standard, started_at FROM calls
           WHERE direction = 'in' AND answered_at IS NOT NULL AND number_standard != ''
         UNION ALL
         SELECT id, standard_number(dialled), started_at FROM calls
           WHERE direction = 'out' AND standard_number(dialled) != '';
       CREATE TABLE callbacks(
         number TEXT PRIMARY KEY NOT NULL, times INTEGER NOT NULL,
         newest_at INTEGER NOT NULL, newest_id TEXT NOT NULL) WITHOUT ROWID;
       CREATE INDEX callbacks_newest ON callbacks(newest_at, newest_id);
       WITH missed AS (
           SELECT c.id, c.number_standard AS number, c.started_at FROM calls c
             WHERE c.result = 'missed' AND c.number_standard != '' AND c.started_at >
               coalesce((SELECT max(r.started_at) FROM call_returns r
                           WHERE r.number = c.number_standard), -1)),
         grouped AS (SELECT number, count(*) AS times, max(started_at) AS newest_at
                       FROM missed GROUP BY number)
         INSERT INTO callbacks SELECT g.number, g.times, g.newest_at,
                (SELECT max(m.id) FROM missed m WHERE m.number = g.number
                   AND m.started_at = g.newest_at)
           FROM grouped g;)",
    RollupMigration(),
    R"(ALTER TABLE calls ADD COLUMN party_key TEXT NOT NULL DEFAULT '';
       ALTER TABLE call_updates ADD COLUMN party_key TEXT NOT NULL DEFAULT '';
       CREATE TABLE log_settings(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)
         WITHOUT ROWID;)",
    R"(ALTER TABLE outbox ADD COLUMN sink TEXT NOT NULL DEFAULT 'mqtt';
       ALTER TABLE outbox ADD COLUMN queued_at INTEGER;
       CREATE INDEX outbox_sink ON outbox(sink, seq);)",
};
static_assert(std::size(kMigrations) == CallLog::kSchemaVersion);

}  // namespace

void CallLog::Impl::RebuildSearch() {
  Transaction t(*db);
  db->Exec(R"(DELETE FROM call_search;
      INSERT INTO call_search(rowid, number, name, note)
        SELECT c.rowid, c.number || ' ' || c.number_standard || ' ' || c.dialled, c.name,
               coalesce(n.note, '')
        FROM calls c LEFT JOIN call_notes n ON n.id = c.id;)");
  t.Commit();
}

int ValidateSchema(const std::string& path, const std::string& uri) {
  const auto refuse = [&](const std::string& why) -> CallLogError {
    return CallLogError("call log " + path + ": " + why);
  };
  struct stat st {};
  // Only a file with nothing in it (or none at all) is ours to make a call log of.
  if (stat(path.c_str(), &st) != 0 || st.st_size == 0) return 0;
  // Looked at through a read-only connection first, so that nothing in a file
  // we then refuse is changed (not even a hot journal rolled back).
  try {
    Database probe(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    sqlite3_busy_timeout(probe.Handle(), 5000);  // a writer may be mid-commit
    const int64_t appId = probe.Int("PRAGMA application_id");
    const int64_t version = probe.Int("PRAGMA user_version");
    if (appId != kApplicationId) {
      const bool empty = probe.Int("SELECT count(*) FROM sqlite_schema") == 0;
      throw refuse(empty ? "not a call log (another program's empty database); left untouched"
                         : "not a call log (another program's database); left untouched");
    }
    if (version > CallLog::kSchemaVersion)
      throw refuse("written by a newer version of kestrune (schema " + std::to_string(version) +
                   ", this one knows up to " + std::to_string(CallLog::kSchemaVersion) +
                   "); left untouched");
    if (version < 1) throw refuse("damaged: a call log with no schema version; left untouched");
    Statement check(probe, "PRAGMA quick_check(1)");
    if (!check.Step() || check.Text(0) != "ok")
      throw refuse("damaged (" + check.Text(0) + "); left untouched");
    return int(version);
  } catch (const SqliteError& e) {
    if (e.Code() == SQLITE_CORRUPT || e.Code() == SQLITE_NOTADB)
      throw refuse(std::string("damaged (") + e.what() + "); left untouched");
    throw refuse(std::string("cannot read it: ") + e.what());
  }
}

void MigrateSchema(Database& db, int from, const std::function<void()>& keyParties) {
  Transaction t(db);
  if (from == 0) db.Exec("PRAGMA application_id = " + std::to_string(kApplicationId));
  for (int v = from; v < CallLog::kSchemaVersion; ++v) db.Exec(kMigrations[v]);
  if (from < kPartyKeysFrom) keyParties();
  db.Exec("PRAGMA user_version = " + std::to_string(CallLog::kSchemaVersion));
  t.Commit();
}

}  // namespace kestrune::calls
