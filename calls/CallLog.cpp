#include "calls/CallLog.h"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "calls/Sqlite.h"

namespace kestrune::calls {
namespace {

namespace fs = std::filesystem;
using sqlite::Database;
using sqlite::SqliteError;
using sqlite::Statement;
using sqlite::Transaction;

// 'KstC': marks a SQLite file as a call log.
constexpr int32_t kApplicationId = 0x4B737443;

// Each entry takes the schema from the version before it to its own number.
// Version 1 was the calls table alone; version 2 adds the outbox and the
// indexes the queries need at millions of calls.
const char* const kMigrations[] = {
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
};
static_assert(std::size(kMigrations) == CallLog::kSchemaVersion);

constexpr const char* kColumns =
    R"(id, box, slot, line, direction, number, number_standard, name, absence, checksum,
       caller_date, waiting, virtual, started_at, answered_at, ended_at, rings, result,
       talk_seconds, dialled, "update")";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Call ReadCall(const Statement& s) {
  Call c;
  c.id = s.Text(0);
  c.box = s.Text(1);
  c.slot = int(s.Int(2));
  c.line = int(s.Int(3));
  c.direction = DirectionFromText(s.Text(4)).value_or(Direction::In);
  c.number = s.Text(5);
  c.numberStandard = s.Text(6);
  c.name = s.Text(7);
  c.absence = s.Text(8);
  c.checksum = s.Text(9);
  c.callerDate = s.Text(10);
  c.waiting = s.Int(11) != 0;
  c.virtualBox = s.Int(12) != 0;
  c.startedAt = s.Int(13);
  c.answeredAt = s.OptionalInt(14);
  c.endedAt = s.OptionalInt(15);
  c.rings = int(s.Int(16));
  c.result = ResultFromText(s.Text(17)).value_or(CallResult::Interrupted);
  c.talkSeconds = s.Int(18);
  c.dialled = s.Text(19);
  c.update = s.Int(20);
  return c;
}

bool IsStorageFault(int code) {
  return code == SQLITE_FULL || code == SQLITE_IOERR || code == SQLITE_BUSY ||
         code == SQLITE_LOCKED || code == SQLITE_CANTOPEN || code == SQLITE_READONLY;
}

// Whether the file starts as a SQLite database does; reads only.
bool HasSqliteHeader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[16] = {};
  return in.read(header, sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0;
}

// One update, or outbox messages alone, waiting for the disk to take them.
struct Pending {
  std::optional<Call> call;
  std::vector<OutboxMessage> outbox;
};

}  // namespace

struct CallLog::Impl {
  std::string path;
  int lockFd = -1;
  std::unique_ptr<Database> db;
  std::unique_ptr<Statement> upsert, nextSeq, seqOf, find, changedSince, outboxInsert,
      outboxPeek, outboxDelete, outboxDepth;
  mutable std::mutex mutex;
  std::deque<Pending> pending;
  bool warnedOutage = false;
  std::function<void(const std::string&)> warn;
  CallLog::OutboxBuilder recoveredOutbox;

  ~Impl() {
    // Statements go before their connection.
    upsert.reset(); nextSeq.reset(); seqOf.reset(); find.reset(); changedSince.reset();
    outboxInsert.reset(); outboxPeek.reset(); outboxDelete.reset(); outboxDepth.reset();
    db.reset();
    if (lockFd >= 0) close(lockFd);
  }

  [[noreturn]] void Refuse(const std::string& why) const {
    throw CallLogError("call log " + path + ": " + why);
  }

  void Warn(const std::string& message) {
    if (warn) warn("call log " + path + ": " + message);
  }

  void CheckFile();
  bool TakeLock();
  void Open();
  int Validate();
  void Migrate(int from);
  void Prepare();
  void CloseDeadCalls();
  int64_t Write(const Pending&, bool ownTransaction = true);
  void WriteOutbox(const std::vector<OutboxMessage>&);
  bool Flush();
};

void CallLog::Impl::CheckFile() {
  std::error_code ec;
  const fs::path file(path);
  const fs::file_status status = fs::status(file, ec);
  if (fs::exists(status)) {
    if (!fs::is_regular_file(status)) Refuse("not a regular file; refusing to use it");
    if (fs::file_size(file, ec) > 0 && !HasSqliteHeader(path))
      Refuse("not a call log (not a SQLite database); left untouched");
    return;
  }
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  fs::create_directories(dir, ec);
  if (ec) Refuse("cannot create the folder " + dir.string() + ": " + ec.message());
  if (!fs::is_directory(dir, ec)) Refuse(dir.string() + " is not a folder");
  if (access(dir.c_str(), W_OK) != 0)
    Refuse("cannot write in the folder " + dir.string() + ": " + std::strerror(errno));
}

// Every process with the log open holds a shared lock on PATH.lock; one that
// gets it exclusively is alone, so calls still open were left by a process
// that died.
bool CallLog::Impl::TakeLock() {
  const std::string lockPath = path + ".lock";
  lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) Refuse("cannot open " + lockPath + ": " + std::strerror(errno));
  const bool alone = flock(lockFd, LOCK_EX | LOCK_NB) == 0;
  if (!alone) flock(lockFd, LOCK_SH);
  return alone;
}

int CallLog::Impl::Validate() {
  // Looked at through a read-only connection first, so that nothing in a file
  // we then refuse is changed (not even a hot journal rolled back).
  try {
    Database probe(path, SQLITE_OPEN_READONLY);
    const int64_t tables = probe.Int("SELECT count(*) FROM sqlite_schema");
    const int64_t appId = probe.Int("PRAGMA application_id");
    const int64_t version = probe.Int("PRAGMA user_version");
    if (tables == 0 && appId == 0) return 0;
    if (appId != kApplicationId) Refuse("not a call log (another program's database); left untouched");
    if (version > kSchemaVersion)
      Refuse("written by a newer version of kestrune (schema " + std::to_string(version) +
             ", this one knows up to " + std::to_string(kSchemaVersion) + "); left untouched");
    if (version < 1) Refuse("damaged: a call log with no schema version; left untouched");
    Statement check(probe, "PRAGMA quick_check(1)");
    if (!check.Step() || check.Text(0) != "ok")
      Refuse("damaged (" + check.Text(0) + "); left untouched");
    return int(version);
  } catch (const SqliteError& e) {
    if (e.Code() == SQLITE_CORRUPT || e.Code() == SQLITE_NOTADB)
      Refuse(std::string("damaged (") + e.what() + "); left untouched");
    Refuse(std::string("cannot read it: ") + e.what());
  }
}

void CallLog::Impl::Migrate(int from) {
  Transaction t(*db);
  if (from == 0) db->Exec("PRAGMA application_id = " + std::to_string(kApplicationId));
  for (int v = from; v < kSchemaVersion; ++v) db->Exec(kMigrations[v]);
  db->Exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
  t.Commit();
}

void CallLog::Impl::Prepare() {
  upsert = std::make_unique<Statement>(*db, std::string("INSERT INTO calls(") + kColumns + R"(,
      seq, stored_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15,
      ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)
    ON CONFLICT(id) DO UPDATE SET box = ?2, slot = ?3, line = ?4, direction = ?5, number = ?6,
      number_standard = ?7, name = ?8, absence = ?9, checksum = ?10, caller_date = ?11,
      waiting = ?12, virtual = ?13, started_at = ?14, answered_at = ?15, ended_at = ?16,
      rings = ?17, result = ?18, talk_seconds = ?19, dialled = ?20, "update" = ?21, seq = ?22,
      stored_at = ?23
    WHERE excluded."update" > calls."update")");
  nextSeq = std::make_unique<Statement>(*db, "SELECT coalesce(max(seq), 0) + 1 FROM calls");
  seqOf = std::make_unique<Statement>(*db, "SELECT seq FROM calls WHERE id = ?1");
  find = std::make_unique<Statement>(
      *db, std::string("SELECT ") + kColumns + " FROM calls WHERE id = ?1");
  changedSince = std::make_unique<Statement>(
      *db, std::string("SELECT ") + kColumns +
               ", seq FROM calls WHERE seq > ?1 ORDER BY seq LIMIT ?2");
  outboxInsert = std::make_unique<Statement>(
      *db, "INSERT INTO outbox(topic, payload, qos, retain, is_call_update) VALUES (?, ?, ?, ?, ?)");
  outboxPeek = std::make_unique<Statement>(
      *db, "SELECT seq, topic, payload, qos, retain, is_call_update FROM outbox ORDER BY seq LIMIT ?");
  outboxDelete = std::make_unique<Statement>(*db, "DELETE FROM outbox WHERE seq = ?");
  outboxDepth = std::make_unique<Statement>(*db, "SELECT count(*) FROM outbox");
}

void CallLog::Impl::CloseDeadCalls() {
  Transaction t(*db);
  std::vector<std::string> open;
  {
    Statement s(*db, "SELECT id FROM calls WHERE ended_at IS NULL ORDER BY seq");
    while (s.Step()) open.push_back(s.Text(0));
  }
  // The last stored update is the last the dead process saw of the call.
  Statement close(*db, R"(UPDATE calls SET
      ended_at = max(stored_at, started_at),
      talk_seconds = CASE WHEN answered_at IS NULL THEN talk_seconds
                          ELSE max(0, (max(stored_at, started_at) - answered_at) / 1000) END,
      result = 'interrupted', "update" = "update" + 1,
      seq = (SELECT max(seq) FROM calls) + 1
    WHERE id = ?1)");
  for (const std::string& id : open) {
    close.Bind(1, id).Run();
    if (!recoveredOutbox) continue;
    find->Bind(1, id);
    std::optional<Call> closed;
    if (find->Step()) closed = ReadCall(*find);
    find->Reset();
    if (closed) WriteOutbox(recoveredOutbox(*closed));
  }
  t.Commit();
}

void CallLog::Impl::Open() {
  CheckFile();
  const int version = fs::exists(path) ? Validate() : 0;
  const bool alone = TakeLock();
  try {
    db = std::make_unique<Database>(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_busy_timeout(db->Handle(), 5000);
    db->Exec("PRAGMA journal_mode = WAL");
    // FULL: the WAL is synced at every commit, so a stored update survives a
    // power cut, not only a crash of this process.
    db->Exec("PRAGMA synchronous = FULL");
    // A commit touches some ten pages (the row, its indexes, the outbox), so
    // the WAL is folded in every 200 pages and cut back to 1 MB, to stay small
    // on a small disk.
    db->Exec("PRAGMA wal_autocheckpoint = 200");
    db->Exec("PRAGMA journal_size_limit = 1048576");
    if (version < kSchemaVersion) Migrate(version);
    Prepare();
    if (alone) {
      CloseDeadCalls();
      flock(lockFd, LOCK_SH);  // others may open it now
    }
  } catch (const SqliteError& e) {
    Refuse(std::string("cannot open it: ") + e.what());
  }
}

void CallLog::Impl::WriteOutbox(const std::vector<OutboxMessage>& messages) {
  for (const OutboxMessage& m : messages) {
    outboxInsert->Bind(1, m.topic)
        .Bind(2, m.payload)
        .Bind(3, int64_t(m.qos))
        .Bind(4, int64_t(m.retain))
        .Bind(5, int64_t(m.isCallUpdate))
        .Run();
  }
}

// One transaction unless inside one; returns the call's sequence number (0 for outbox alone).
int64_t CallLog::Impl::Write(const Pending& p, bool ownTransaction) {
  std::optional<Transaction> t;
  if (ownTransaction) t.emplace(*db);
  int64_t seq = 0;
  if (p.call) {
    const Call& c = *p.call;
    nextSeq->Step();
    seq = nextSeq->Int(0);
    nextSeq->Reset();
    upsert->Bind(1, c.id).Bind(2, c.box).Bind(3, int64_t(c.slot)).Bind(4, int64_t(c.line))
        .Bind(5, ToText(c.direction)).Bind(6, c.number).Bind(7, c.numberStandard)
        .Bind(8, c.name).Bind(9, c.absence).Bind(10, c.checksum).Bind(11, c.callerDate)
        .Bind(12, int64_t(c.waiting)).Bind(13, int64_t(c.virtualBox)).Bind(14, c.startedAt)
        .Bind(15, c.answeredAt).Bind(16, c.endedAt).Bind(17, int64_t(c.rings))
        .Bind(18, ToText(c.result)).Bind(19, c.talkSeconds).Bind(20, c.dialled)
        .Bind(21, c.update).Bind(22, seq).Bind(23, NowMs())
        .Run();
    if (db->Changes() == 0) {
      // An older update than the one stored: the stored one stands.
      seqOf->Bind(1, c.id);
      seqOf->Step();
      seq = seqOf->Int(0);
      seqOf->Reset();
    }
  }
  WriteOutbox(p.outbox);
  if (t) t->Commit();
  return seq;
}

// Writes what is pending, oldest first; false while the disk still refuses.
bool CallLog::Impl::Flush() {
  const size_t before = pending.size();
  bool checkpointed = false;
  while (!pending.empty()) {
    try {
      Write(pending.front());
    } catch (const SqliteError& e) {
      if (!IsStorageFault(e.Code())) throw CallLogError("call log " + path + ": " + e.what());
      // The WAL may hold most of what the disk has; folding it into the
      // database and truncating it can make the room.
      if (checkpointed) return false;
      checkpointed = true;
      sqlite3_wal_checkpoint_v2(db->Handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                nullptr);
      continue;
    }
    pending.pop_front();
    checkpointed = false;
  }
  if (warnedOutage) {
    warnedOutage = false;
    Warn("writing again; stored the " + std::to_string(before) + " updates kept in memory");
  }
  return true;
}

CallLog::CallLog(const std::string& path, OutboxBuilder recoveredOutbox)
    : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->recoveredOutbox = std::move(recoveredOutbox);
  impl_->Open();
}

CallLog::~CallLog() = default;

std::string CallLog::DefaultPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return std::string(state) + "/kestrune/calls.db";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/kestrune/calls.db";
}

const std::string& CallLog::Path() const { return impl_->path; }

void CallLog::SetWarningHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->warn = std::move(handler);
}

std::optional<int64_t> CallLog::Store(const Call& call, const std::vector<OutboxMessage>& outbox) {
  std::lock_guard lock(impl_->mutex);
  Impl& m = *impl_;
  if (m.Flush()) {
    try {
      return m.Write(Pending{call, outbox});
    } catch (const SqliteError& e) {
      if (!IsStorageFault(e.Code())) throw CallLogError("call log " + m.path + ": " + e.what());
    }
  }
  // Kept in memory until the disk takes it again: one entry per call, so an
  // outage of any length holds no more than the calls it spans.
  auto same = std::find_if(m.pending.begin(), m.pending.end(), [&](const Pending& p) {
    return p.call && p.call->id == call.id;
  });
  if (same == m.pending.end()) {
    m.pending.push_back(Pending{call, outbox});
  } else {
    if (call.update > same->call->update) same->call = call;
    same->outbox.insert(same->outbox.end(), outbox.begin(), outbox.end());
  }
  if (!m.warnedOutage) {
    m.warnedOutage = true;
    m.Warn("cannot write (disk full or failing); keeping call updates in memory and retrying");
  }
  return std::nullopt;
}

void CallLog::Import(const std::vector<Call>& calls) {
  std::lock_guard lock(impl_->mutex);
  Impl& m = *impl_;
  try {
    Transaction t(*m.db);
    for (const Call& call : calls) m.Write(Pending{call, {}}, false);
    t.Commit();
  } catch (const SqliteError& e) {
    throw CallLogError("call log " + m.path + ": " + e.what());
  }
}

bool CallLog::RetryPending() {
  std::lock_guard lock(impl_->mutex);
  return impl_->Flush();
}

size_t CallLog::PendingCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pending.size();
}

std::optional<Call> CallLog::Find(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  for (const Pending& p : impl_->pending)
    if (p.call && p.call->id == id) return p.call;
  Statement& s = *impl_->find;
  s.Bind(1, id);
  std::optional<Call> found;
  if (s.Step()) found = ReadCall(s);
  s.Reset();
  return found;
}

CallPage CallLog::Query(const CallQuery& q) const {
  std::string sql = std::string("SELECT ") + kColumns + " FROM calls WHERE 1";
  int n = 0;
  std::vector<std::function<void(Statement&)>> binds;
  auto add = [&](const std::string& clause, auto value) {
    sql += " AND " + clause;
    const int at = ++n;
    binds.push_back([at, value](Statement& s) { s.Bind(at, value); });
  };
  if (q.since) add("started_at >= ?", *q.since);
  if (q.until) add("started_at < ?", *q.until);
  if (q.line) add("line = ?", int64_t(*q.line));
  if (q.box) add("box = ?", std::string_view(*q.box));
  if (q.result) add("result = ?", std::string_view(*q.result));
  if (q.number) {
    sql += " AND (number = ?" + std::to_string(n + 1) + " OR number_standard = ?" +
           std::to_string(n + 1) + ")";
    const int at = ++n;
    std::string number = *q.number;
    binds.push_back([at, number](Statement& s) { s.Bind(at, std::string_view(number)); });
  }
  if (q.cursor) {
    // "STARTED_AT/ID" of the last call of the page before.
    const size_t slash = q.cursor->find('/');
    char* end = nullptr;
    const long long started =
        slash == std::string::npos ? 0 : std::strtoll(q.cursor->c_str(), &end, 10);
    if (slash == std::string::npos || end != q.cursor->c_str() + slash)
      throw CallLogError("call log " + impl_->path + ": malformed cursor");
    sql += " AND (started_at, id) < (?" + std::to_string(n + 1) + ", ?" + std::to_string(n + 2) + ")";
    const int at = n + 1;
    n += 2;
    std::string id = q.cursor->substr(slash + 1);
    binds.push_back([at, started, id](Statement& s) {
      s.Bind(at, int64_t(started)).Bind(at + 1, std::string_view(id));
    });
  }
  const int limit = std::max(1, q.limit);
  sql += " ORDER BY started_at DESC, id DESC LIMIT " + std::to_string(limit + 1);

  std::lock_guard lock(impl_->mutex);
  Statement s(*impl_->db, sql);
  for (auto& bind : binds) bind(s);
  CallPage page;
  while (s.Step()) page.calls.push_back(ReadCall(s));
  if (int(page.calls.size()) > limit) {
    page.calls.pop_back();
    const Call& last = page.calls.back();
    page.nextCursor = std::to_string(last.startedAt) + "/" + last.id;
  }
  return page;
}

std::vector<std::pair<int64_t, Call>> CallLog::ChangedSince(int64_t seq, int limit) const {
  std::lock_guard lock(impl_->mutex);
  Statement& s = *impl_->changedSince;
  s.Bind(1, seq).Bind(2, int64_t(limit));
  std::vector<std::pair<int64_t, Call>> changed;
  while (s.Step()) changed.emplace_back(s.Int(21), ReadCall(s));
  return changed;
}

int64_t CallLog::LastSeq() const {
  std::lock_guard lock(impl_->mutex);
  Statement& s = *impl_->nextSeq;
  s.Step();
  const int64_t next = s.Int(0);
  s.Reset();
  return next - 1;
}

void CallLog::OutboxAppend(const std::vector<OutboxMessage>& messages) {
  if (messages.empty()) return;
  std::lock_guard lock(impl_->mutex);
  Impl& m = *impl_;
  if (m.Flush()) {
    try {
      m.Write(Pending{std::nullopt, messages});
      return;
    } catch (const SqliteError& e) {
      if (!IsStorageFault(e.Code())) throw CallLogError("call log " + m.path + ": " + e.what());
    }
  }
  m.pending.push_back(Pending{std::nullopt, messages});
  if (!m.warnedOutage) {
    m.warnedOutage = true;
    m.Warn("cannot write (disk full or failing); keeping messages in memory and retrying");
  }
}

std::vector<OutboxRow> CallLog::OutboxPeek(int limit) const {
  std::lock_guard lock(impl_->mutex);
  Statement& s = *impl_->outboxPeek;
  s.Bind(1, int64_t(limit));
  std::vector<OutboxRow> rows;
  while (s.Step()) {
    rows.push_back(OutboxRow{s.Int(0), OutboxMessage{s.Text(1), s.Text(2), int(s.Int(3)),
                                                     s.Int(4) != 0, s.Int(5) != 0}});
  }
  return rows;
}

void CallLog::OutboxRemove(int64_t seq) {
  std::lock_guard lock(impl_->mutex);
  try {
    impl_->outboxDelete->Bind(1, seq).Run();
  } catch (const SqliteError& e) {
    // Left in place it is sent again later: at least once, never lost.
    if (!IsStorageFault(e.Code())) throw CallLogError("call log " + impl_->path + ": " + e.what());
  }
}

void CallLog::OutboxRemove(const std::vector<int64_t>& seqs) {
  if (seqs.empty()) return;
  std::lock_guard lock(impl_->mutex);
  try {
    Transaction t(*impl_->db);
    for (int64_t seq : seqs) impl_->outboxDelete->Bind(1, seq).Run();
    t.Commit();
  } catch (const SqliteError& e) {
    // Left in place they are sent again later: at least once, never lost.
    if (!IsStorageFault(e.Code())) throw CallLogError("call log " + impl_->path + ": " + e.what());
  }
}

size_t CallLog::OutboxDepth() const {
  std::lock_guard lock(impl_->mutex);
  Statement& s = *impl_->outboxDepth;
  s.Step();
  const auto depth = size_t(s.Int(0));
  s.Reset();
  return depth;
}

size_t CallLog::OutboxTrim(size_t max) {
  std::lock_guard lock(impl_->mutex);
  Impl& m = *impl_;
  try {
    Transaction t(*m.db);
    const auto depth = size_t(m.db->Int("SELECT count(*) FROM outbox"));
    if (depth <= max) return 0;
    const int64_t excess = int64_t(depth - max);
    Statement others(*m.db, R"(DELETE FROM outbox WHERE seq IN (SELECT seq FROM outbox
        WHERE is_call_update = 0 ORDER BY seq LIMIT ?))");
    others.Bind(1, excess).Run();
    const int64_t droppedOthers = m.db->Changes();
    int64_t droppedCalls = 0;
    if (droppedOthers < excess) {
      Statement calls(*m.db, "DELETE FROM outbox WHERE seq IN (SELECT seq FROM outbox ORDER BY seq LIMIT ?)");
      calls.Bind(1, excess - droppedOthers).Run();
      droppedCalls = m.db->Changes();
    }
    t.Commit();
    if (droppedCalls > 0)
      m.Warn("outbox full: dropped the " + std::to_string(droppedCalls) +
             " oldest call updates not yet sent");
    return size_t(droppedOthers + droppedCalls);
  } catch (const SqliteError& e) {
    if (!IsStorageFault(e.Code())) throw CallLogError("call log " + m.path + ": " + e.what());
    return 0;
  }
}

}  // namespace kestrune::calls
