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

namespace kestrune::calls {

struct OutboxMessage {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
  bool isCallUpdate = false;  // dropped last when the outbox is trimmed
  bool operator==(const OutboxMessage&) const = default;
};

struct OutboxRow {
  int64_t seq = 0;
  OutboxMessage message;
};

struct CallQuery {
  std::optional<int64_t> since, until;  // startedAt range, UTC ms, since <= t < until
  std::optional<int> line;
  std::optional<std::string> box, result;
  std::optional<std::string> number;  // the number as received or in its standard form
  int limit = 100;
  std::optional<std::string> cursor;  // a page's nextCursor, to read on from there
};

struct CallPage {
  std::vector<Call> calls;               // newest first
  std::optional<std::string> nextCursor;  // set when more calls match
};

class CallLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  ~CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  // $XDG_STATE_HOME/kestrune/calls.db, else ~/.local/state/kestrune/calls.db
  static std::string DefaultPath();
  const std::string& Path() const;

  // Commits the update and the outbox messages in one transaction before
  // returning the log sequence number of this change (one more per stored
  // update). On a full disk or an I/O error the update stays in memory, the
  // result is nullopt, and it is retried on the next Store or RetryPending; the
  // warning handler hears of it once per outage.
  std::optional<int64_t> Store(const Call&, const std::vector<OutboxMessage>& outbox = {});
  bool RetryPending();  // true when nothing is left pending
  // Stores many calls in one transaction (merging logs, bulk loads); throws
  // CallLogError on failure, keeping nothing in memory.
  void Import(const std::vector<Call>&);
  size_t PendingCount() const;
  void SetWarningHandler(std::function<void(const std::string&)>);

  CallPage Query(const CallQuery&) const;  // newest first, cursor paging
  std::optional<Call> Find(const std::string& id) const;
  // Calls whose latest stored update has a sequence number above seq, oldest first.
  std::vector<std::pair<int64_t, Call>> ChangedSince(int64_t seq, int limit) const;
  int64_t LastSeq() const;

  // Outbox: messages to publish, removed only once acknowledged.
  void OutboxAppend(const std::vector<OutboxMessage>&);
  std::vector<OutboxRow> OutboxPeek(int limit) const;  // oldest first
  void OutboxRemove(int64_t seq);
  // Removes many in one transaction (one disk sync instead of one per message).
  void OutboxRemove(const std::vector<int64_t>& seqs);
  size_t OutboxDepth() const;
  // Keeps at most max messages: drops the oldest non-call messages first, call
  // updates only if it must (and warns then). Returns how many were dropped.
  size_t OutboxTrim(size_t max);

  static constexpr int kSchemaVersion = 2;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::calls
