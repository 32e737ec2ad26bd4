// SPDX-License-Identifier: Apache-2.0
#pragma once
// The call log's inside, shared by the files that make it up: the open
// connection, its prepared statements and what waits in memory for the disk.
// Every member is used with `mutex` held.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calls/CallLog.h"
#include "calls/Sqlite.h"
#include "metrics/Histogram.h"
#include "numbers/PartyIdentity.h"

namespace kestrune::calls {

// 'KstC': marks a SQLite file as a call log.
inline constexpr int32_t kApplicationId = 0x4B737443;

// The columns of a call's state, in the order ReadCall reads them; the calls
// table (latest state) and the call_updates table (every state) share them.
// A log from before identities has no party_key: Columns(version) reads it
// worked out on the connection instead (party_of, below).
inline constexpr const char* kStateColumns =
    R"(id, box, slot, line, direction, number, number_standard, name, absence, checksum,
       caller_date, waiting, virtual, started_at, answered_at, ended_at, rings, result,
       talk_seconds, dialled, "update")";
inline const std::string kColumns = std::string(kStateColumns) + ", party_key";
inline constexpr int kColumnCount = 22;
// The schema version from which calls carry their far party's key.
inline constexpr int kPartyKeysFrom = 8;
// The far party's key of a row: its column, or worked out for an older log.
std::string PartyColumn(int version);
std::string Columns(int version);

int64_t NowMs();
Call ReadCall(const sqlite::Statement&);
// A storage fault the log rides out by keeping updates in memory.
bool IsStorageFault(int code);
// Why a storage fault keeps updates in memory, for the log's warning: a log
// that another connection keeps busy is told apart from a failing disk.
std::string OutageReason(int code);

// Schema: the version a readable file holds (0 for a file with no content),
// or CallLogError for one that is not ours, damaged or newer.
int ValidateSchema(const std::string& path, const std::string& uri);
// keyParties works out the far parties' keys inside the migration's
// transaction when it adds them.
void MigrateSchema(sqlite::Database&, int from, const std::function<void()>& keyParties);

// standard_number(text): the standard form of a number (NormaliseNumber),
// on the connection for the queries that compare dialled digits with callers.
void RegisterStandardNumber(sqlite::Database&);
// party_of(direction, number, absence, dialled): the far party's key in the
// identity's plan (kept alive by the caller while the connection is open);
// party_key(text): a number's key, as the number filter reads what is typed.
void RegisterPartyKey(sqlite::Database&, const numbers::PartyIdentity&);
// The numbering plan stored in the log (the default for one without).
numbers::NumberingPlan StoredPlan(sqlite::Database&, int version);

// One update, or outbox messages alone, waiting for the disk to take them.
struct Pending {
  std::optional<Call> call;
  std::vector<OutboxMessage> outbox;
};

// Updates that arrived while a commit was in flight, committed together next.
struct CommitGroup {
  std::vector<Pending> updates;
  std::vector<std::optional<int64_t>> seqs;  // set once done
  std::exception_ptr error;
  bool done = false;
};

struct CallLog::Impl {
  std::string path;
  bool readOnly = false;
  int version = 0;  // the schema version of the file as opened
  // The plan the log's keys are in; given at opening, it becomes the log's.
  std::optional<numbers::NumberingPlan> requestedPlan;
  std::unique_ptr<numbers::PartyIdentity> parties;
  std::function<void(int64_t done, int64_t total)> progress;
  int lockFd = -1;
  std::unique_ptr<sqlite::Database> db;
  std::unique_ptr<sqlite::Statement> storedUpdate, upsert, history, lastSeq, find, changedSince,
      updatesOf, note, outboxInsert, outboxPeek, outboxDelete, outboxDepth;
  std::unique_ptr<sqlite::Statement> callbackNumbersOf, returnDelete, returnInsert, callbackDelete,
      callbackInsert;
  mutable std::mutex mutex;
  std::deque<Pending> pending;
  // A commit syncs to disk: from well under a millisecond on an SSD to
  // seconds on a failing SD card.
  metrics::Histogram commitSeconds{{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5}};

  // Group commit: Store adds its update to the open group; the first to find
  // no commit in flight commits the group, the others wait for it.
  std::mutex groupMutex;
  std::condition_variable groupDone;
  std::shared_ptr<CommitGroup> openGroup;
  bool committing = false;
  bool warnedOutage = false;
  int lastFault = 0;  // the SQLite code of the last storage fault ridden out
  std::function<void(const std::string&)> warn;
  CallLog::OutboxBuilder recoveredOutbox;

  ~Impl();

  [[noreturn]] void Refuse(const std::string& why) const {
    throw CallLogError("call log " + path + ": " + why);
  }
  [[noreturn]] void Fail(const sqlite::SqliteError& e) const {
    if (e.Code() == SQLITE_FULL) throw CallLogDiskFull("call log " + path + ": " + e.what());
    Refuse(e.what());
  }
  void Warn(const std::string& message) {
    if (warn) warn("call log " + path + ": " + message);
  }

  // Opening (CallLogFile.cpp).
  void Open();
  void OpenForReading();
  void CheckFile(bool create);
  bool TakeLock();
  void Prepare();
  void PrepareQueries();

  // Recovery (CallLogRecovery.cpp).
  void CloseDeadCalls();
  void BuildDeferredOutbox();

  // Writing (CallLogWrite.cpp): inside a transaction the caller holds.
  int64_t Write(const Pending&);
  int64_t WriteInTransaction(const Pending&);
  void WriteOutbox(const std::vector<OutboxMessage>&, const std::string& callId);
  bool Flush();
  void KeepPending(const Call&, const std::vector<OutboxMessage>&);
  void CommitGroupOf(CommitGroup&);

  // The missed calls still to return (CallLogCallbacks.cpp), inside the
  // writer's transaction: the numbers a stored call counts for (empty when it
  // is not stored), its return recorded or removed, and the state of those
  // numbers worked out again once the calls are written or deleted.
  void PrepareCallbacks();
  std::vector<std::string> CallbackNumbersOf(const std::string& id);
  void RecordReturn(const Call&);
  void ForgetReturn(const std::string& id);
  void RefreshCallbacks(const std::vector<std::string>& numbers);

  // The search index (CallLogSchema.cpp) built again from the calls.
  void RebuildSearch();

  // Identities (CallLogParties.cpp): the plan settled at opening, and every
  // key worked out again inside the caller's transaction (a migration, a
  // rekey), with the tables keyed on them rebuilt.
  void SetParties(const numbers::NumberingPlan&);
  void Rekey();
  void AssignParty(Call&) const;
};

}  // namespace kestrune::calls
