// SPDX-License-Identifier: Apache-2.0
#pragma once
// The call log: every call update in a SQLite file, committed before it is
// reported as stored. One writer connection shared by all threads.
//
// Durability: WAL with synchronous=FULL, so a stored update survives a process
// crash and a power cut alike. A file that is not a call log, is damaged, or
// was written by a newer version is refused and never modified.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "calls/Call.h"
#include "calls/CallSearch.h"
#include "metrics/Histogram.h"
#include "numbers/PartyIdentity.h"

namespace kestrune::calls {

struct OutboxMessage {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
  bool isCallUpdate = false;  // dropped last when the outbox is trimmed
  // The output that delivers it; each drains, bounds and acknowledges its own
  // rows. Rows stored before outputs were told apart belong to MQTT.
  std::string sink = kMqttSink;
  static constexpr const char* kMqttSink = "mqtt";
  bool operator==(const OutboxMessage&) const = default;
};

// A call update with the outbox messages stored in the same transaction.
struct UpdateToStore {
  Call call;
  std::vector<OutboxMessage> outbox;
};

struct OutboxRow {
  int64_t seq = 0;
  OutboxMessage message;
  int64_t queuedAtMs = 0;  // UTC ms; 0 for rows stored before it was kept
};

struct CallQuery {
  std::optional<int64_t> since, until;  // startedAt range, UTC ms, since <= t < until
  std::optional<int> line;
  std::optional<std::string> box, result;
  std::optional<Direction> direction;
  // Calls of this far party, the number written in any form (national,
  // international, spaced, in Persian digits): keyed as the log keys calls.
  std::optional<std::string> number;
  // Calls of any of these numbers (a contact's, as entered), keyed as the log
  // keys calls: a contact with no number that keys to a party has no calls.
  std::optional<std::vector<std::string>> partyNumbers;
  // Only calls on one of these (box, line)s, none when empty.
  std::optional<std::vector<std::pair<std::string, int>>> lines;
  // A part of the number (received, standard or dialled), of the network's
  // name or of the call's note: ParseSearch's terms.
  std::optional<SearchTerms> search;
  // Numbers (as written) whose calls the search finds too: the numbers of
  // the contacts whose names the search matched (the phone book lives above).
  std::vector<std::string> searchNumbers;
  int limit = 100;
  std::optional<std::string> cursor;  // a page's nextCursor, to read on from there
};

struct CallPage {
  std::vector<Call> calls;               // newest first
  std::optional<std::string> nextCursor;  // set when more calls match
};

// One stored update of a call; seq and storedAt are unset for an update still
// waiting in memory for the disk.
struct CallUpdate {
  std::optional<int64_t> seq;
  std::optional<int64_t> storedAt;  // UTC ms
  Call call;
};

// A number with missed calls not yet returned: neither called back (an
// outgoing call to it) nor answered since (an answered call from it).
struct UnreturnedCaller {
  std::string partyKey;  // the far party's key, what the missed calls share
  int64_t times = 0;  // missed calls from it since it was last returned
  Call latest;        // the newest of them
};

// A box the log holds calls of, as its newest call saw it.
struct LoggedBox {
  std::string identity;
  int slot = 0;  // its device number then
  bool virtualBox = false;
  int64_t lastCallAt = 0;  // UTC ms
  bool operator==(const LoggedBox&) const = default;
};

// CallLog::Unreturned on a read-only connection of its own to the log at
// path (one the service's CallLog has opened), so that the writer, whose
// connection a CallLog's reads share, is not held up meanwhile: the list is
// worked out over every call (seconds at a million calls). Only stored calls
// count. Throws CallLogError.
std::vector<UnreturnedCaller> UnreturnedInLog(const std::string& path, int limit);

// How long calls are kept: unset keeps them all.
struct RetentionPolicy {
  std::optional<int> days;          // ended calls that began longer ago go
  std::optional<int64_t> maxCalls;  // only the newest this many calls stay
};

struct PruneResult {
  int64_t calls = 0, updates = 0, outbox = 0;  // removed (or, dry, that would be)
  bool operator==(const PruneResult&) const = default;
};

class CallLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A change refused because the disk (or quota) holding the log is full;
// nothing of it is stored. (Call updates are held in memory instead.)
class CallLogDiskFull : public CallLogError {
 public:
  using CallLogError::CallLogError;
};

// How a writer opens the log.
struct CallLogOpening {
  // The outbox messages of each update that closes a call a dead process left
  // open, stored in the same transaction (see CallLog's constructor).
  std::function<std::vector<OutboxMessage>(const Call&)> recoveredOutbox;
  // The site's numbering plan: given, it becomes the log's (every call keyed
  // again if it differs from the stored one); unset, the stored one is used,
  // the default plan for a log that has none.
  std::optional<numbers::NumberingPlan> plan;
  // How far a migration or rekey of a large log has come, in rows.
  std::function<void(int64_t done, int64_t total)> progress;
};

class CallLog {
 public:
  // Opens, creates or migrates the log at path; throws CallLogError (naming the
  // path) for a foreign, damaged or newer file or a folder that cannot be
  // written. Calls left open by a process that died are closed as interrupted;
  // recoveredOutbox gives the outbox messages of each such final update, stored
  // in the same transaction, so that its subscribers learn of it as of any other.
  using OutboxBuilder = std::function<std::vector<OutboxMessage>(const Call&)>;
  explicit CallLog(const std::string& path, OutboxBuilder recoveredOutbox = {});
  CallLog(const std::string& path, CallLogOpening);
  // Opens an existing log for reading only: nothing in it is changed (calls
  // left open are shown open), no write access is needed, and where the folder
  // cannot be written the file is read as immutable. Refused files as above.
  // A log from before far parties' keys has them worked out as it is read.
  struct ReadOnly {};
  CallLog(const std::string& path, ReadOnly);
  ~CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  // The identity the log keys far parties with, in the log's numbering plan.
  const numbers::PartyIdentity& Parties() const;
  // Works every call's key out again, with the missed calls to return and the
  // top callers keyed on them, in one transaction (after libphonenumber's
  // tables changed; a new plan given at opening does it there).
  void Rekey();

  // $XDG_STATE_HOME/kestrune/calls.db, else ~/.local/state/kestrune/calls.db
  static std::string DefaultPath();
  const std::string& Path() const;

  // Commits the update and the outbox messages in one transaction before
  // returning the log sequence number of this change (one more per stored
  // update). Updates stored from other threads while a commit is in flight
  // share the next transaction (group commit), each still durable before its
  // Store returns. On a full disk or an I/O error the update stays in memory,
  // the result is nullopt, and it is retried on the next Store or
  // RetryPending; the warning handler hears of it once per outage.
  std::optional<int64_t> Store(const Call&, const std::vector<OutboxMessage>& outbox = {});
  // Stores the updates, in order, in one transaction (shared with what other
  // threads store meanwhile), each with its own number; one result per update,
  // as Store gives it. A storage fault keeps all of them in memory; any other
  // fault throws CallLogError, storing none of them.
  std::vector<std::optional<int64_t>> StoreAll(const std::vector<UpdateToStore>&);
  bool RetryPending();  // true when nothing is left pending
  // Stores many calls in one transaction (merging logs, bulk loads); throws
  // CallLogError on failure, keeping nothing in memory.
  void Import(const std::vector<Call>&);
  size_t PendingCount() const;
  void SetWarningHandler(std::function<void(const std::string&)>);

  CallPage Query(const CallQuery&) const;  // newest first, cursor paging
  std::optional<Call> Find(const std::string& id) const;
  // Newest first, one per number; only numbers that came with the call.
  std::vector<UnreturnedCaller> Unreturned(int limit) const;

  // Every box with calls in the log (stored or waiting for the disk), the
  // most recently used first; at most limit of them.
  std::vector<LoggedBox> Boxes(int limit) const;

  // A short note on a call (at most kMaxNoteBytes, valid UTF-8 the caller's
  // to check); an empty note removes it. False for an unknown call.
  bool SetNote(const std::string& id, const std::string& note);
  std::string Note(const std::string& id) const;  // "" for none
  static constexpr size_t kMaxNoteBytes = 500;

  // The stored updates with a sequence number above seq, oldest first.
  std::vector<std::pair<int64_t, Call>> ChangedSince(int64_t seq, int limit) const;
  // The first update stored at or after ms (UTC), if any.
  std::optional<int64_t> FirstSeqStoredSince(int64_t ms) const;
  // Every update of one call, oldest first (empty for an unknown call).
  std::vector<CallUpdate> Updates(const std::string& id) const;
  int64_t LastSeq() const;  // the highest sequence number given, 0 for none
  // Seconds each group of call updates stored together took to commit (and
  // sync), since the log was opened.
  metrics::Histogram::Snapshot CommitLatency() const;

  // The connection's journal mode and sync level, as SQLite reports them
  // ("wal", "full"); empty for a reader of an empty file.
  struct Durability {
    std::string journal, synchronous;
    bool operator==(const Durability&) const = default;
  };
  Durability Settings() const;

  // Outbox: messages to deliver, removed only once acknowledged. Peek, depth
  // and trim see one sink's rows only.
  void OutboxAppend(const std::vector<OutboxMessage>&);
  // Oldest first, from the first row after afterSeq.
  std::vector<OutboxRow> OutboxPeek(int limit, const std::string& sink = OutboxMessage::kMqttSink,
                                    int64_t afterSeq = 0) const;
  void OutboxRemove(int64_t seq);
  // Removes many in one transaction (one disk sync instead of one per message).
  void OutboxRemove(const std::vector<int64_t>& seqs);
  size_t OutboxDepth(const std::string& sink = OutboxMessage::kMqttSink) const;
  // Keeps at most max messages of the sink: drops its oldest non-call messages
  // first, call updates only if it must (and warns then). Returns how many
  // were dropped.
  size_t OutboxTrim(size_t max, const std::string& sink = OutboxMessage::kMqttSink);
  // Hands rows to another sink (a sink's failed rows kept apart, and given
  // back), keeping their order. With no seqs, all of the sink's rows; a
  // given-back row counts as queued now. Returns how many moved.
  size_t OutboxMove(const std::string& fromSink, const std::string& toSink,
                    const std::vector<int64_t>& seqs = {});

  // Removes the ended calls the policy lets go, with every update and every
  // unsent outbox message of theirs, batch calls per transaction, oldest
  // first; open calls stay. With dryRun only counts them (also on a reader).
  PruneResult Prune(const RetentionPolicy&, bool dryRun, int64_t nowMs, int batch = 500);
  void Vacuum();  // gives the room freed by a large prune back to the disk

  static constexpr int kSchemaVersion = 9;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::calls
