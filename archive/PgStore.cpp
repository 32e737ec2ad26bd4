// SPDX-License-Identifier: Apache-2.0
#include "archive/PgStore.h"

#include <algorithm>
#include <regex>

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include "archive/Schema.h"
#include "calls/CallJson.h"

namespace kestrune::archive {
namespace {

// One statement for the whole batch: the rows travel as one JSON array parameter,
// expanded by jsonb_to_recordset, so a batch costs three round trips however big.
constexpr const char* kInsertSites = R"sql(
INSERT INTO sites (site)
SELECT DISTINCT site FROM jsonb_to_recordset($1::jsonb) AS r(site text)
ORDER BY site
ON CONFLICT DO NOTHING)sql";

constexpr const char* kInsertBoxes = R"sql(
INSERT INTO boxes (site, box, slot, virtual)
SELECT DISTINCT ON (site, box) site, box, slot, virtual
FROM jsonb_to_recordset($1::jsonb) AS r(site text, box text, slot integer, virtual boolean)
ORDER BY site, box
ON CONFLICT DO NOTHING)sql";

constexpr const char* kInsertUpdates = R"sql(
INSERT INTO call_updates (call_id, update_seq, site, payload)
SELECT (p->>'id')::uuid, (p->>'update')::bigint, site, p
FROM jsonb_to_recordset($1::jsonb) AS r(site text, p jsonb)
ORDER BY 1, 2
ON CONFLICT DO NOTHING)sql";

// Only the batch's newest update of each call goes in (one statement may not touch a
// row twice), and only over an older one. Rows in call id order, so two archives
// writing the same calls take their locks in the same order.
constexpr const char* kUpsertCalls = R"sql(
INSERT INTO calls AS c (call_id, update_seq, site, box, slot, line, direction, number,
  number_standard, name, absence, result, started_at, answered_at, ended_at, rings,
  talk_seconds, dialled, virtual)
SELECT DISTINCT ON ((p->>'id')::uuid)
  (p->>'id')::uuid, (p->>'update')::bigint, site, p->>'box', (p->>'slot')::integer,
  (p->>'line')::integer, p->>'direction', p->>'number', p->>'number_standard', p->>'name',
  p->>'absence', p->>'result', (p->>'started_at')::timestamptz,
  (p->>'answered_at')::timestamptz, (p->>'ended_at')::timestamptz, (p->>'rings')::integer,
  (p->>'talk_seconds')::bigint, p->>'dialled', (p->>'virtual')::boolean
FROM jsonb_to_recordset($1::jsonb) AS r(site text, p jsonb)
ORDER BY (p->>'id')::uuid, (p->>'update')::bigint DESC
ON CONFLICT (call_id) DO UPDATE SET
  update_seq = EXCLUDED.update_seq, box = EXCLUDED.box, slot = EXCLUDED.slot,
  line = EXCLUDED.line, direction = EXCLUDED.direction, number = EXCLUDED.number,
  number_standard = EXCLUDED.number_standard, name = EXCLUDED.name,
  absence = EXCLUDED.absence, result = EXCLUDED.result, started_at = EXCLUDED.started_at,
  answered_at = EXCLUDED.answered_at, ended_at = EXCLUDED.ended_at, rings = EXCLUDED.rings,
  talk_seconds = EXCLUDED.talk_seconds, dialled = EXCLUDED.dialled, virtual = EXCLUDED.virtual
WHERE c.update_seq < EXCLUDED.update_seq)sql";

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
  static const std::regex keyValue(R"((password\s*=\s*)('([^'\\]|\\.)*'|\S+))", std::regex::icase);
  static const std::regex uriScheme(R"(^postgres(ql)?://)", std::regex::icase);
  static const std::regex userInfo(R"(^(postgres(ql)?://[^:/@]*:)[^@]*@)", std::regex::icase);
  static const std::regex query(R"(([?&]password=)[^&]*)", std::regex::icase);
  if (!std::regex_search(dsn, uriScheme)) return std::regex_replace(dsn, keyValue, "$1***");
  return std::regex_replace(std::regex_replace(dsn, userInfo, "$1***@"), query, "$1***");
}

PgStore::PgStore(std::string dsn) : dsn_(std::move(dsn)) {}
PgStore::~PgStore() { Close(); }

bool PgStore::IsOpen() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

void PgStore::Close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

void PgStore::Exec(const char* sql) {
  PGresult* result = PQexec(conn_, sql);
  const auto status = PQresultStatus(result);
  const std::string error = PQresultErrorMessage(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    Close();
    throw PgError(error.empty() ? "the connection to PostgreSQL was lost" : OneLine(error));
  }
}

void PgStore::Open() {
  if (IsOpen()) return;
  Close();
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
}

void PgStore::Write(const std::vector<CallUpdate>& updates) {
  if (updates.empty()) return;
  Open();
  nlohmann::json rows = nlohmann::json::array();
  for (const CallUpdate& update : updates) {
    const calls::Call& c = update.call;
    rows.push_back({{"site", update.site}, {"box", c.box}, {"slot", c.slot},
                    {"virtual", c.virtualBox}, {"p", calls::ToJson(c)}});
  }
  const std::string parameter = rows.dump();
  const char* values[] = {parameter.c_str()};
  Exec("BEGIN");
  for (const char* sql : {kInsertSites, kInsertBoxes, kInsertUpdates, kUpsertCalls}) {
    PGresult* result = PQexecParams(conn_, sql, 1, nullptr, values, nullptr, nullptr, 0);
    const auto status = PQresultStatus(result);
    const std::string error = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK) {
      Close();  // the server rolls the transaction back
      throw PgError(error.empty() ? "the connection to PostgreSQL was lost" : OneLine(error));
    }
  }
  Exec("COMMIT");
}

}  // namespace kestrune::archive
