// SPDX-License-Identifier: Apache-2.0
#include "archive/PgStore.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <libpq-fe.h>

#include "archive/CopyRows.h"
#include "archive/Schema.h"

namespace kestrune::archive {
namespace {

// A batch goes into a temporary staging table by COPY, parsed once, and the tables
// are filled from it in one more round trip. The staging table lives as long as the
// connection and is emptied at every commit.
constexpr const char* kCreateStaging = R"sql(
CREATE TEMPORARY TABLE IF NOT EXISTS staged_updates (
  call_id uuid, update_seq bigint, site text, box text, slot integer, line integer,
  direction text, number text, number_standard text, name text, absence text, result text,
  started_at timestamptz, answered_at timestamptz, ended_at timestamptz, rings integer,
  talk_seconds bigint, dialled text, virtual boolean, payload jsonb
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

// Only the batch's newest update of each call goes into calls (one statement may not
// touch a row twice), and only over an older one. Rows in call id order, so two
// archives writing the same calls take their locks in the same order.
constexpr const char* kInsertUpdates = R"sql(
INSERT INTO call_updates (call_id, update_seq, site, payload)
SELECT call_id, update_seq, site, payload FROM staged_updates ORDER BY call_id, update_seq
ON CONFLICT DO NOTHING;
INSERT INTO calls AS c (call_id, update_seq, site, box, slot, line, direction, number,
  number_standard, name, absence, result, started_at, answered_at, ended_at, rings,
  talk_seconds, dialled, virtual)
SELECT DISTINCT ON (call_id) call_id, update_seq, site, box, slot, line, direction, number,
  number_standard, name, absence, result, started_at, answered_at, ended_at, rings,
  talk_seconds, dialled, virtual
FROM staged_updates
ORDER BY call_id, update_seq DESC
ON CONFLICT (call_id) DO UPDATE SET
  update_seq = EXCLUDED.update_seq, box = EXCLUDED.box, slot = EXCLUDED.slot,
  line = EXCLUDED.line, direction = EXCLUDED.direction, number = EXCLUDED.number,
  number_standard = EXCLUDED.number_standard, name = EXCLUDED.name,
  absence = EXCLUDED.absence, result = EXCLUDED.result, started_at = EXCLUDED.started_at,
  answered_at = EXCLUDED.answered_at, ended_at = EXCLUDED.ended_at, rings = EXCLUDED.rings,
  talk_seconds = EXCLUDED.talk_seconds, dialled = EXCLUDED.dialled, virtual = EXCLUDED.virtual
WHERE c.update_seq < EXCLUDED.update_seq;
COMMIT)sql";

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
  statements += kInsertUpdates;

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
