// SPDX-License-Identifier: Apache-2.0
// Opening the call log: the checks on the file and its folder, the lock that
// tells a writer whether it is alone, the connection's settings.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "calls/CallLogImpl.h"

namespace kestrune::calls {
namespace {

namespace fs = std::filesystem;
using sqlite::Database;
using sqlite::SqliteError;
using sqlite::Statement;

// Whether the file starts as a SQLite database does; reads only.
bool HasSqliteHeader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[16] = {};
  return in.read(header, sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0;
}

}  // namespace

CallLog::Impl::~Impl() {
  // Statements go before their connection.
  for (auto* s : {&storedUpdate, &upsert, &history, &lastSeq, &find, &changedSince, &updatesOf,
                  &note, &outboxInsert, &outboxPeek, &outboxDelete, &outboxDepth})
    s->reset();
  db.reset();
  if (lockFd >= 0) close(lockFd);
}

void CallLog::Impl::CheckFile(bool create) {
  std::error_code ec;
  const fs::path file(path);
  const fs::file_status status = fs::status(file, ec);
  // A folder the user may not search hides the file: that is no missing log.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    Refuse("cannot reach it: " + ec.message());
  if (fs::exists(status)) {
    if (!fs::is_regular_file(status)) Refuse("not a regular file; refusing to use it");
    // Checked before the header: a file the user may not read is no stranger's.
    if (access(path.c_str(), R_OK) != 0) Refuse(std::string("cannot read it: ") + std::strerror(errno));
    if (fs::file_size(file, ec) > 0 && !HasSqliteHeader(path))
      Refuse("not a call log (not a SQLite database); left untouched");
    return;
  }
  if (!create) Refuse("no such file");
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  fs::create_directories(dir, ec);
  if (ec) Refuse("cannot create the folder " + dir.string() + ": " + ec.message());
  if (!fs::is_directory(dir, ec)) Refuse(dir.string() + " is not a folder");
  if (access(dir.c_str(), W_OK) != 0)
    Refuse("cannot write in the folder " + dir.string() + ": " + std::strerror(errno));
}

// Every process with the log open holds a shared lock on PATH.lock; one that
// gets it exclusively is alone, so calls still open were left by a process
// that died. The lock file is never followed through a symbolic link: in a
// shared folder a link would make us create or truncate its target.
bool CallLog::Impl::TakeLock() {
  const std::string lockPath = path + ".lock";
  lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (lockFd < 0 && errno == ELOOP) Refuse(lockPath + " is a symbolic link; refusing to follow it");
  if (lockFd < 0) Refuse("cannot open " + lockPath + ": " + std::strerror(errno));
  const bool alone = flock(lockFd, LOCK_EX | LOCK_NB) == 0;
  if (!alone) flock(lockFd, LOCK_SH);
  return alone;
}

void CallLog::Impl::Open() {
  CheckFile(true);
  version = ValidateSchema(path, sqlite::ReadOnlyUri(path));
  const bool alone = TakeLock();
  try {
    db = std::make_unique<Database>(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_busy_timeout(db->Handle(), 5000);
    RegisterStandardNumber(*db);  // the migrations use it
    const numbers::NumberingPlan stored = StoredPlan(*db, version);
    SetParties(requestedPlan.value_or(stored));
    // FULL: the WAL is synced at every commit, so a stored update survives a
    // power cut, not only a crash of this process.
    db->Exec("PRAGMA synchronous = FULL");
    // A new file gets its application id and tables in one transaction before
    // anything else is written to it: a file we leave behind is either empty
    // or marked as ours.
    if (version == 0) MigrateSchema(*db, 0, [this] { Rekey(); });
    db->Exec("PRAGMA journal_mode = WAL");
    // A commit touches some ten pages (the row, its indexes, the outbox), so
    // the WAL is folded in every 200 pages and cut back to 1 MB, to stay small
    // on a small disk.
    db->Exec("PRAGMA wal_autocheckpoint = 200");
    db->Exec("PRAGMA journal_size_limit = 1048576");
    if (version > 0 && version < kSchemaVersion) {
      MigrateSchema(*db, version, [this] { Rekey(); });
    } else if (version >= kPartyKeysFrom && parties->Plan() != stored) {
      sqlite::Transaction t(*db);
      Rekey();
      t.Commit();
    }
    version = kSchemaVersion;
    Prepare();
    if (alone) {
      CloseDeadCalls();
      flock(lockFd, LOCK_SH);  // others may open it now
    }
    if (recoveredOutbox) BuildDeferredOutbox();
  } catch (const SqliteError& e) {
    Refuse(std::string("cannot open it: ") + e.what());
  }
}

// A reader changes nothing: no migration, no closing of calls left open (it
// shows them open), no file created. It holds the shared lock where the lock
// file exists, so that a restore does not replace the log under it.
void CallLog::Impl::OpenForReading() {
  readOnly = true;
  CheckFile(false);
  const std::string uri = sqlite::ReadOnlyUri(path);
  version = ValidateSchema(path, uri);
  const std::string lockPath = path + ".lock";
  lockFd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (lockFd < 0 && errno == ELOOP) Refuse(lockPath + " is a symbolic link; refusing to follow it");
  if (lockFd >= 0) flock(lockFd, LOCK_SH | LOCK_NB);
  if (version == 0) {  // an empty file: no calls
    SetParties({});
    return;
  }
  try {
    db = std::make_unique<Database>(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    sqlite3_busy_timeout(db->Handle(), 5000);
    SetParties(StoredPlan(*db, version));
    PrepareQueries();
  } catch (const SqliteError& e) {
    Refuse(std::string("cannot read it: ") + e.what());
  }
}

// The identity for the plan, with the SQL functions that key rows on it; a
// plan this libphonenumber does not know refuses the log.
void CallLog::Impl::SetParties(const numbers::NumberingPlan& plan) {
  try {
    parties = std::make_unique<numbers::PartyIdentity>(plan);
  } catch (const numbers::PlanError& e) {
    Refuse(std::string("its numbering plan: ") + e.what() + "; left untouched");
  }
  if (db) RegisterPartyKey(*db, *parties);
}

void CallLog::Impl::Prepare() {
  storedUpdate = std::make_unique<Statement>(*db, R"(SELECT "update", seq FROM calls WHERE id = ?1)");
  PrepareCallbacks();
  upsert = std::make_unique<Statement>(*db, std::string("INSERT OR REPLACE INTO calls(") +
                                                kColumns + R"(, seq, stored_at) VALUES
      (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20,
       ?21, ?22, ?23, ?24))");
  history = std::make_unique<Statement>(*db, std::string("INSERT INTO call_updates(") + kColumns +
                                                 R"(, stored_at) VALUES
      (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20,
       ?21, ?22, ?24))");
  outboxInsert = std::make_unique<Statement>(
      *db,
      "INSERT INTO outbox(topic, payload, qos, retain, is_call_update, call_id, sink, queued_at)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  outboxDelete = std::make_unique<Statement>(*db, "DELETE FROM outbox WHERE seq = ?");
  PrepareQueries();
}

// What a reader needs too; a log of an older schema (which a reader does not
// migrate) has its calls table only to read.
void CallLog::Impl::PrepareQueries() {
  RegisterStandardNumber(*db);
  find = std::make_unique<Statement>(
      *db, "SELECT " + Columns(version) + " FROM calls WHERE id = ?1");
  if (version < 3) return;
  // The highest sequence number ever given, also once its updates are pruned.
  lastSeq = std::make_unique<Statement>(
      *db, "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'call_updates'), 0)");
  changedSince = std::make_unique<Statement>(
      *db, "SELECT " + Columns(version) +
               ", seq FROM call_updates WHERE seq > ?1 ORDER BY seq LIMIT ?2");
  updatesOf = std::make_unique<Statement>(
      *db, "SELECT " + Columns(version) +
               ", seq, stored_at FROM call_updates WHERE id = ?1 ORDER BY seq");
  // Before outbox rows named their sink, every row was MQTT's.
  const std::string sinkIs = version >= 9 ? "sink = ?1" : "?1 = 'mqtt'";
  outboxPeek = std::make_unique<Statement>(
      *db, "SELECT seq, topic, payload, qos, retain, is_call_update, " +
               std::string(version >= 8 ? "coalesce(queued_at, 0)" : "0") + " FROM outbox WHERE " + sinkIs +
               " AND seq > ?2 ORDER BY seq LIMIT ?3");
  outboxDepth = std::make_unique<Statement>(*db, "SELECT count(*) FROM outbox WHERE " + sinkIs);
  if (version < 4) return;
  note = std::make_unique<Statement>(*db, "SELECT note FROM call_notes WHERE id = ?1");
}

}  // namespace kestrune::calls
