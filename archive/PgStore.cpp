// SPDX-License-Identifier: Apache-2.0
#include "archive/PgStore.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <libpq-fe.h>

#include "archive/CopyRows.h"
#include "archive/Schema.h"

namespace kestrune::archive {
namespace {

// A batch goes into a temporary staging table by COPY, parsed once, and the tables
// are filled from it in one more round trip. The staging table lives as long as the
// connection and is emptied at every commit; `ord` keeps the order the messages came.
constexpr const char* kCreateStaging = R"sql(
CREATE TEMPORARY TABLE IF NOT EXISTS staged_updates (
  call_id uuid, update_seq bigint, site text, box text, slot integer, line integer,
  direction text, number text, number_standard text, name text, absence text, result text,
  started_at timestamptz, answered_at timestamptz, ended_at timestamptz, rings integer,
  talk_seconds bigint, dialled text, virtual boolean, party_key text, party_e164 text,
  contact_name text, note text, utc_offset_minutes integer, local_day date, line_label text,
  department text, payload jsonb,
  ord bigint GENERATED ALWAYS AS IDENTITY
) ON COMMIT DELETE ROWS)sql";

constexpr const char* kInsertSites = R"sql(
INSERT INTO sites (site)
SELECT DISTINCT site FROM staged_updates ORDER BY site
ON CONFLICT DO NOTHING;
)sql";

constexpr const char* kInsertBoxes = R"sql(
INSERT INTO boxes (site, box, slot, virtual)
SELECT DISTINCT ON (site, box) site, box, slot, virtual FROM staged_updates ORDER BY site, box
ON CONFLICT DO NOTHING;
)sql";

// The columns of calls a staged update fills, by the same names in both tables.
constexpr const char* kCallColumns = R"sql(call_id, update_seq, site, box, slot, line, direction, number,
  number_standard, name, absence, result, started_at, answered_at, ended_at, rings,
  talk_seconds, dialled, virtual, party_key, party_e164, contact_name, note, utc_offset_minutes,
  local_day, line_label, department)sql";

// A call id belongs to the site that published it first (in this batch: the first
// message of it): its row is claimed, then every staged update of another site for
// it is dropped, and counted by the DELETE's row count (kForeignTag). Only the
// batch's newest update of each call goes into calls (one statement may not touch
// a row twice), and only over an older one. Rows in call id order, so two archives
// writing the same calls take their locks in the same order. Then each missed call
// of the batch learns whether its party was called back or answered since, and
// each call back or answered call of the batch marks the missed calls before it.
const std::string& InsertUpdatesSql() {
  static const std::string sql = std::string(R"sql(
INSERT INTO calls AS c ()sql") + kCallColumns + R"sql()
SELECT DISTINCT ON (call_id) )sql" + kCallColumns + R"sql(
FROM staged_updates
ORDER BY call_id, ord
ON CONFLICT (call_id) DO NOTHING;
DELETE FROM staged_updates s USING calls c WHERE c.call_id = s.call_id AND c.site <> s.site;
INSERT INTO call_updates (call_id, update_seq, site, payload)
SELECT call_id, update_seq, site, payload FROM staged_updates ORDER BY call_id, update_seq
ON CONFLICT DO NOTHING;
INSERT INTO calls AS c ()sql" + kCallColumns + R"sql()
SELECT DISTINCT ON (call_id) )sql" + kCallColumns + R"sql(
FROM staged_updates
ORDER BY call_id, update_seq DESC
ON CONFLICT (call_id) DO UPDATE SET
  update_seq = EXCLUDED.update_seq, box = EXCLUDED.box, slot = EXCLUDED.slot,
  line = EXCLUDED.line, direction = EXCLUDED.direction, number = EXCLUDED.number,
  number_standard = EXCLUDED.number_standard, name = EXCLUDED.name,
  absence = EXCLUDED.absence, result = EXCLUDED.result, started_at = EXCLUDED.started_at,
  answered_at = EXCLUDED.answered_at, ended_at = EXCLUDED.ended_at, rings = EXCLUDED.rings,
  talk_seconds = EXCLUDED.talk_seconds, dialled = EXCLUDED.dialled, virtual = EXCLUDED.virtual,
  party_key = EXCLUDED.party_key, party_e164 = EXCLUDED.party_e164,
  contact_name = EXCLUDED.contact_name, note = EXCLUDED.note,
  utc_offset_minutes = EXCLUDED.utc_offset_minutes, local_day = EXCLUDED.local_day,
  line_label = EXCLUDED.line_label, department = EXCLUDED.department
WHERE c.update_seq < EXCLUDED.update_seq;
UPDATE calls m SET returned_at = (
  SELECT min(r.started_at) FROM calls r
  WHERE r.site = m.site AND r.party_key = m.party_key AND r.started_at > m.started_at
    AND (r.direction = 'out' OR r.result = 'answered'))
FROM (SELECT DISTINCT call_id FROM staged_updates) b
WHERE m.call_id = b.call_id AND m.result = 'missed' AND m.direction = 'in' AND m.party_key <> '';
UPDATE calls m SET returned_at = r.first
FROM (SELECT missed.call_id, min(back.started_at) AS first
      FROM calls back JOIN (SELECT DISTINCT call_id FROM staged_updates) b USING (call_id)
      JOIN calls missed ON missed.site = back.site AND missed.party_key = back.party_key
        AND missed.started_at < back.started_at
      WHERE back.party_key <> '' AND (back.direction = 'out' OR back.result = 'answered')
        AND missed.result = 'missed' AND missed.direction = 'in'
        AND (missed.returned_at IS NULL OR missed.returned_at > back.started_at)
      GROUP BY missed.call_id) r
WHERE m.call_id = r.call_id AND (m.returned_at IS NULL OR m.returned_at > r.first);
COMMIT)sql";
  return sql;
}

// The command tag of the DELETE above: "DELETE <foreign updates dropped>".
constexpr const char* kForeignTag = "DELETE ";

// libpq's messages run over lines; a log line is one.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\t') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void IgnoreNotice(void*, const char*) {}

constexpr int64_t kMigrationLock = 0x6b657374'72756e65;  // "kestrune"

}  // namespace

std::string RedactedDsn(const std::string& dsn) {
  // libpq's own reading of the DSN, in either form, so that no quoting or escape
  // of ours can disagree with it; its secret options (dispchar '*': password,
  // sslpassword, ...) are left out whatever they are called.
  PQconninfoOption* options = PQconninfoParse(dsn.c_str(), nullptr);
  if (!options) return "(a DSN libpq cannot read)";
  std::string shown;
  for (const PQconninfoOption* option = options; option->keyword; ++option) {
    if (!option->val || std::strchr(option->dispchar, '*')) continue;
    std::string value;
    for (const char* c = option->val; *c; ++c) {
      if (*c == '\\' || *c == '\'') value += '\\';
      value += *c;
    }
    const bool quote = value.empty() || value.find_first_of(" \t\n\r\f\v'") != std::string::npos;
    if (!shown.empty()) shown += ' ';
    shown += std::string(option->keyword) + '=' + (quote ? "'" + value + "'" : value);
  }
  PQconninfoFree(options);
  return shown;
}

bool ReadableDsn(const std::string& dsn) {
  PQconninfoOption* options = PQconninfoParse(dsn.c_str(), nullptr);
  PQconninfoFree(options);
  return options != nullptr;
}

PgStore::PgStore(std::string dsn) : dsn_(std::move(dsn)) {}
PgStore::~PgStore() { Close(); }

bool PgStore::IsOpen() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

void PgStore::Close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  busy_ = false;
  knownSites_.clear();
  knownBoxes_.clear();
}

void PgStore::Exec(const char* sql) {
  PGresult* result = PQexec(conn_, sql);
  const auto status = PQresultStatus(result);
  const std::string error = PQresultErrorMessage(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(error);
}

void PgStore::Open() {
  if (IsOpen()) return;
  Close();
  // libpq's message on a DSN it cannot read quotes the DSN around the fault, which
  // may be inside a password.
  if (!ReadableDsn(dsn_)) throw PgError("the DSN cannot be read (see libpq's connection strings)");
  conn_ = PQconnectdb(dsn_.c_str());
  if (PQstatus(conn_) != CONNECTION_OK) {
    // libpq's message names the host and the reason, never the password.
    std::string error = conn_ ? PQerrorMessage(conn_) : "out of memory";
    Close();
    throw PgError(OneLine(error));
  }
  // "already exists, skipping" and the like are not for the archive's log.
  PQsetNoticeProcessor(conn_, &IgnoreNotice, nullptr);
  Exec("BEGIN");
  Exec(("SELECT pg_advisory_xact_lock(" + std::to_string(kMigrationLock) + ")").c_str());
  Exec("CREATE TABLE IF NOT EXISTS archive_schema ("
       " version integer PRIMARY KEY, applied_at timestamptz NOT NULL DEFAULT now())");
  PGresult* result = PQexec(conn_, "SELECT coalesce(max(version), 0) FROM archive_schema");
  const int applied = PQresultStatus(result) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(result, 0, 0)) : -1;
  PQclear(result);
  if (applied < 0) {
    Close();
    throw PgError("the schema version cannot be read");
  }
  for (const Migration& migration : Migrations()) {
    if (migration.version <= applied) continue;
    Exec(std::string(migration.sql).c_str());
    Exec(("INSERT INTO archive_schema (version) VALUES (" + std::to_string(migration.version) + ")").c_str());
  }
  Exec("COMMIT");
  Exec(kCreateStaging);
}

void PgStore::Write(const std::vector<CallUpdate>& updates) {
  if (updates.empty()) return;
  Begin(updates);
  Finish();
}

void PgStore::Begin(const std::vector<CallUpdate>& updates) {
  if (busy_) throw std::logic_error("PgStore: a batch is still being written");
  if (updates.empty()) return;
  Open();
  rows_.clear();
  AppendCopyRows(updates, rows_);
  // Sites and boxes are few and seldom new: their statements only run for a batch
  // that names one this connection has not yet written.
  newSites_.clear();
  newBoxes_.clear();
  for (const CallUpdate& update : updates) {
    if (!knownSites_.contains(update.site)) newSites_.push_back(update.site);
    std::string box = update.site + '\t' + update.call.box;
    if (!knownBoxes_.contains(box)) newBoxes_.push_back(std::move(box));
  }
  std::string statements;
  if (!newSites_.empty()) statements += kInsertSites;
  if (!newBoxes_.empty()) statements += kInsertBoxes;
  statements += InsertUpdatesSql();

  Exec("BEGIN");
  Expect(PQexec(conn_, (std::string("COPY staged_updates (") + kStagedColumns + ") FROM STDIN").c_str()),
         PGRES_COPY_IN);
  if (PQputCopyData(conn_, rows_.data(), static_cast<int>(rows_.size())) != 1 ||
      PQputCopyEnd(conn_, nullptr) != 1)
    Fail(PQerrorMessage(conn_));
  Expect(PQgetResult(conn_), PGRES_COMMAND_OK);
  while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
  if (PQsendQuery(conn_, statements.c_str()) != 1) Fail(PQerrorMessage(conn_));
  busy_ = true;
  foreign_ = 0;
}

int PgStore::Socket() const { return conn_ ? PQsocket(conn_) : -1; }

bool PgStore::Poll() {
  if (!busy_) return true;
  if (PQconsumeInput(conn_) != 1) Fail(PQerrorMessage(conn_));
  // One result per statement; an error ends the query string, the last is COMMIT's.
  while (!PQisBusy(conn_)) {
    PGresult* result = PQgetResult(conn_);
    if (!result) {
      busy_ = false;
      knownSites_.insert(newSites_.begin(), newSites_.end());
      knownBoxes_.insert(newBoxes_.begin(), newBoxes_.end());
      return true;
    }
    if (PQresultStatus(result) == PGRES_COMMAND_OK && std::strncmp(PQcmdStatus(result), kForeignTag, 7) == 0)
      foreign_ = std::strtoull(PQcmdTuples(result), nullptr, 10);
    Expect(result, PGRES_COMMAND_OK);
  }
  return false;
}

void PgStore::Finish() {
  while (!Poll()) {
    pollfd p{Socket(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) Fail(std::strerror(errno));
  }
}

void PgStore::Expect(PGresult* result, int status) {
  const bool ok = PQresultStatus(result) == status;
  const std::string error = PQresultErrorMessage(result);
  PQclear(result);
  if (!ok) Fail(error);
}

void PgStore::Fail(const std::string& error) {
  Close();  // the server rolls the transaction back
  throw PgError(error.empty() ? "the connection to PostgreSQL was lost" : OneLine(error));
}

}  // namespace kestrune::archive
