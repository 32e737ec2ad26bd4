// SPDX-License-Identifier: Apache-2.0
// Writing: each update into the history and the latest state, with its outbox
// messages, in one transaction; what the disk refuses waits in memory.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include "calls/CallLogImpl.h"

namespace kestrune::calls {

using sqlite::SqliteError;
using sqlite::Transaction;

// Inside the caller's transaction; returns the update's sequence number (0 for
// outbox messages alone). An update no newer than the stored one changes
// nothing and gets the stored one's number.
int64_t CallLog::Impl::Write(const Pending& p) {
  int64_t seq = 0;
  if (p.call) {
    const Call& c = *p.call;
    storedUpdate->Bind(1, c.id);
    const bool known = storedUpdate->Step();
    const int64_t storedUpdateNumber = known ? storedUpdate->Int(0) : 0;
    const int64_t storedSeq = known ? storedUpdate->Int(1) : 0;
    storedUpdate->Reset();
    if (known && storedUpdateNumber >= c.update) return storedSeq;
    std::vector<std::string> numbers = known ? CallbackNumbersOf(c.id) : std::vector<std::string>{};
    for (sqlite::Statement* s : {history.get(), upsert.get()}) {
      s->Bind(1, c.id).Bind(2, c.box).Bind(3, int64_t(c.slot)).Bind(4, int64_t(c.line))
          .Bind(5, ToText(c.direction)).Bind(6, c.number).Bind(7, c.numberStandard)
          .Bind(8, c.name).Bind(9, c.absence).Bind(10, c.checksum).Bind(11, c.callerDate)
          .Bind(12, int64_t(c.waiting)).Bind(13, int64_t(c.virtualBox)).Bind(14, c.startedAt)
          .Bind(15, c.answeredAt).Bind(16, c.endedAt).Bind(17, int64_t(c.rings))
          .Bind(18, ToText(c.result)).Bind(19, c.talkSeconds).Bind(20, c.dialled)
          .Bind(21, c.update).Bind(22, c.partyKey).Bind(24, NowMs());
      if (s == upsert.get()) s->Bind(23, seq);
      s->Run();
      if (s == history.get()) seq = sqlite3_last_insert_rowid(db->Handle());
    }
    RecordReturn(c);
    for (std::string& n : CallbackNumbersOf(c.id)) numbers.push_back(std::move(n));
    RefreshCallbacks(numbers);
  }
  WriteOutbox(p.outbox, p.call ? p.call->id : std::string());
  return seq;
}

int64_t CallLog::Impl::WriteInTransaction(const Pending& p) {
  Transaction t(*db);
  const int64_t seq = Write(p);
  t.Commit();
  return seq;
}

void CallLog::Impl::WriteOutbox(const std::vector<OutboxMessage>& messages,
                                const std::string& callId) {
  for (const OutboxMessage& m : messages) {
    outboxInsert->Bind(1, m.topic)
        .Bind(2, m.payload)
        .Bind(3, int64_t(m.qos))
        .Bind(4, int64_t(m.retain))
        .Bind(5, int64_t(m.isCallUpdate));
    if (callId.empty()) outboxInsert->BindNull(6); else outboxInsert->Bind(6, callId);
    outboxInsert->Bind(7, m.sink).Bind(8, NowMs()).Run();
  }
}

// Writes what is pending, oldest first; false while the disk still refuses.
bool CallLog::Impl::Flush() {
  const size_t before = pending.size();
  bool checkpointed = false;
  while (!pending.empty()) {
    try {
      WriteInTransaction(pending.front());
    } catch (const SqliteError& e) {
      if (!IsStorageFault(e.Code())) Fail(e);
      lastFault = e.Code();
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

// Kept in memory until the disk takes it again: one entry per call, so an
// outage of any length holds no more than the calls it spans.
void CallLog::Impl::KeepPending(const Call& call, const std::vector<OutboxMessage>& outbox) {
  auto same = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) {
    return p.call && p.call->id == call.id;
  });
  if (same == pending.end()) {
    pending.push_back(Pending{call, outbox});
  } else {
    if (call.update > same->call->update) same->call = call;
    same->outbox.insert(same->outbox.end(), outbox.begin(), outbox.end());
  }
  if (!warnedOutage) {
    warnedOutage = true;
    Warn("cannot write (" + OutageReason(lastFault) +
         "); keeping call updates in memory and retrying");
  }
}

std::optional<int64_t> CallLog::Store(const Call& call, const std::vector<OutboxMessage>& outbox) {
  return StoreAll({UpdateToStore{call, outbox}}).front();
}

// Each update is committed (and synced) before StoreAll returns its number;
// updates that arrive from other threads while a commit is in flight wait and
// go into the next transaction together, so they share one sync. A lone
// update is committed at once, as before.
std::vector<std::optional<int64_t>> CallLog::StoreAll(const std::vector<UpdateToStore>& updates) {
  Impl& m = *impl_;
  if (m.readOnly) m.Refuse("opened for reading only");
  if (updates.empty()) return {};
  std::unique_lock lock(m.groupMutex);
  if (!m.openGroup) m.openGroup = std::make_shared<CommitGroup>();
  const std::shared_ptr<CommitGroup> group = m.openGroup;
  const size_t first = group->updates.size();
  for (const UpdateToStore& u : updates) {
    group->updates.push_back(Pending{u.call, u.outbox});
    m.AssignParty(*group->updates.back().call);
  }
  m.groupDone.wait(lock, [&] { return group->done || !m.committing; });
  if (!group->done) {
    // This thread commits the group, and later arrivals start the next one.
    m.committing = true;
    m.openGroup.reset();
    lock.unlock();
    {
      std::lock_guard db(m.mutex);
      m.CommitGroupOf(*group);
    }
    lock.lock();
    group->done = true;
    m.committing = false;
    m.groupDone.notify_all();
  }
  if (group->error) std::rethrow_exception(group->error);
  const auto begin = group->seqs.begin() + static_cast<std::ptrdiff_t>(first);
  return {begin, begin + static_cast<std::ptrdiff_t>(updates.size())};
}

void CallLog::Impl::CommitGroupOf(CommitGroup& group) {
  group.seqs.assign(group.updates.size(), std::nullopt);
  try {
    if (Flush()) {
      try {
        const auto begun = std::chrono::steady_clock::now();
        Transaction t(*db);
        for (size_t i = 0; i < group.updates.size(); ++i) group.seqs[i] = Write(group.updates[i]);
        t.Commit();
        commitSeconds.Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        return;
      } catch (const SqliteError& e) {
        if (!IsStorageFault(e.Code())) Fail(e);
        lastFault = e.Code();
        group.seqs.assign(group.updates.size(), std::nullopt);
      }
    }
    for (const Pending& p : group.updates) KeepPending(*p.call, p.outbox);
  } catch (...) {
    group.error = std::current_exception();
  }
}

void CallLog::Import(const std::vector<Call>& calls) {
  std::lock_guard lock(impl_->mutex);
  Impl& m = *impl_;
  if (m.readOnly) m.Refuse("opened for reading only");
  try {
    Transaction t(*m.db);
    for (const Call& call : calls) {
      Pending p{call, {}};
      m.AssignParty(*p.call);
      m.Write(p);
    }
    t.Commit();
  } catch (const SqliteError& e) {
    m.Fail(e);
  }
}

bool CallLog::RetryPending() {
  std::lock_guard lock(impl_->mutex);
  return impl_->readOnly || impl_->Flush();
}

metrics::Histogram::Snapshot CallLog::CommitLatency() const { return impl_->commitSeconds.Read(); }

size_t CallLog::PendingCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pending.size();
}

void CallLog::OutboxAppend(const std::vector<OutboxMessage>& messages) {
  if (messages.empty()) return;
  std::lock_guard lock(impl_->mutex);
  Impl& m = *impl_;
  if (m.readOnly) m.Refuse("opened for reading only");
  if (m.Flush()) {
    try {
      m.WriteInTransaction(Pending{std::nullopt, messages});
      return;
    } catch (const SqliteError& e) {
      if (!IsStorageFault(e.Code())) m.Fail(e);
      m.lastFault = e.Code();
    }
  }
  m.pending.push_back(Pending{std::nullopt, messages});
  if (!m.warnedOutage) {
    m.warnedOutage = true;
    m.Warn("cannot write (" + OutageReason(m.lastFault) +
           "); keeping messages in memory and retrying");
  }
}

}  // namespace kestrune::calls
