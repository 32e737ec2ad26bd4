// SPDX-License-Identifier: Apache-2.0
// Recovery: closing the calls a dead process left open, and building the
// broker messages of updates stored by a process that could not build them.
#include <algorithm>

#include "calls/CallLogImpl.h"

namespace kestrune::calls {

using sqlite::Statement;
using sqlite::Transaction;

// Each closure is an update like any other: it goes into the history, and its
// broker messages go into the outbox in the same transaction, built here when
// this process knows how, else queued for the next process that does (the
// service), so the broker learns of the end whoever found the call dead.
void CallLog::Impl::CloseDeadCalls() {
  Transaction t(*db);
  std::vector<std::pair<Call, int64_t>> open;  // with the time of its last stored update
  {
    Statement s(*db, std::string("SELECT ") + kColumns +
                         ", stored_at FROM calls WHERE ended_at IS NULL ORDER BY seq");
    while (s.Step()) open.emplace_back(ReadCall(s), s.Int(kColumnCount));
  }
  Statement defer(*db, "INSERT INTO outbox_deferred(seq) VALUES (?1)");
  for (auto& [call, storedAt] : open) {
    // The last stored update is the last the dead process saw of the call.
    const int64_t end = std::max(storedAt, call.startedAt);
    call.endedAt = end;
    if (call.answeredAt) call.talkSeconds = std::max<int64_t>(0, (end - *call.answeredAt) / 1000);
    call.result = CallResult::Interrupted;
    ++call.update;
    const auto outbox = recoveredOutbox ? recoveredOutbox(call) : std::vector<OutboxMessage>{};
    const int64_t seq = Write(Pending{call, outbox});
    if (!recoveredOutbox) defer.Bind(1, seq).Run();
  }
  t.Commit();
}

void CallLog::Impl::BuildDeferredOutbox() {
  Transaction t(*db);
  std::vector<Call> calls;
  {
    Statement s(*db, std::string("SELECT ") + kColumns +
                         " FROM call_updates JOIN outbox_deferred USING (seq) ORDER BY seq");
    while (s.Step()) calls.push_back(ReadCall(s));
  }
  if (calls.empty()) return;
  for (const Call& call : calls) WriteOutbox(recoveredOutbox(call), call.id);
  db->Exec("DELETE FROM outbox_deferred");
  t.Commit();
}

}  // namespace kestrune::calls
