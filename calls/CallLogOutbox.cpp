// SPDX-License-Identifier: Apache-2.0
// The outbox: broker messages stored with their updates, removed only once
// the broker has acknowledged them.
#include "calls/CallLogImpl.h"

namespace kestrune::calls {

using sqlite::SqliteError;
using sqlite::Statement;
using sqlite::Transaction;

std::vector<OutboxRow> CallLog::OutboxPeek(int limit, const std::string& sink,
                                           int64_t afterSeq) const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->outboxPeek) return {};
  Statement& s = *impl_->outboxPeek;
  s.Bind(1, sink).Bind(2, afterSeq).Bind(3, int64_t(limit));
  std::vector<OutboxRow> rows;
  while (s.Step()) {
    rows.push_back(OutboxRow{s.Int(0),
                             OutboxMessage{s.Text(1), s.Text(2), int(s.Int(3)), s.Int(4) != 0,
                                           s.Int(5) != 0, sink},
                             s.Int(6)});
  }
  return rows;
}

void CallLog::OutboxRemove(int64_t seq) { OutboxRemove(std::vector<int64_t>{seq}); }

void CallLog::OutboxRemove(const std::vector<int64_t>& seqs) {
  if (seqs.empty()) return;
  std::lock_guard lock(impl_->mutex);
  Impl& m = *impl_;
  if (m.readOnly) m.Refuse("opened for reading only");
  try {
    Transaction t(*m.db);
    for (int64_t seq : seqs) m.outboxDelete->Bind(1, seq).Run();
    t.Commit();
  } catch (const SqliteError& e) {
    // Left in place they are sent again later: at least once, never lost.
    if (!IsStorageFault(e.Code())) m.Fail(e);
  }
}

size_t CallLog::OutboxDepth(const std::string& sink) const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->outboxDepth) return 0;
  Statement& s = *impl_->outboxDepth;
  s.Bind(1, sink);
  s.Step();
  const auto depth = size_t(s.Int(0));
  s.Reset();
  return depth;
}

size_t CallLog::OutboxMove(const std::string& fromSink, const std::string& toSink,
                           const std::vector<int64_t>& seqs) {
  std::lock_guard lock(impl_->mutex);
  Impl& m = *impl_;
  if (m.readOnly) m.Refuse("opened for reading only");
  try {
    Transaction t(*m.db);
    Statement move(*m.db, std::string("UPDATE outbox SET sink = ?2, queued_at = ?3 WHERE sink = ?1") +
                              (seqs.empty() ? "" : " AND seq = ?4"));
    int64_t moved = 0;
    const auto run = [&](std::optional<int64_t> seq) {
      move.Bind(1, fromSink).Bind(2, toSink).Bind(3, NowMs());
      if (seq) move.Bind(4, *seq);
      move.Run();
      moved += m.db->Changes();
    };
    if (seqs.empty()) run(std::nullopt);
    for (int64_t seq : seqs) run(seq);
    t.Commit();
    return size_t(moved);
  } catch (const SqliteError& e) {
    if (!IsStorageFault(e.Code())) m.Fail(e);
    return 0;
  }
}

size_t CallLog::OutboxTrim(size_t max, const std::string& sink) {
  std::lock_guard lock(impl_->mutex);
  Impl& m = *impl_;
  if (m.readOnly) m.Refuse("opened for reading only");
  try {
    Transaction t(*m.db);
    Statement count(*m.db, "SELECT count(*) FROM outbox WHERE sink = ?1");
    count.Bind(1, sink).Step();
    const auto depth = size_t(count.Int(0));
    count.Reset();
    if (depth <= max) return 0;
    const int64_t excess = int64_t(depth - max);
    Statement others(*m.db, R"(DELETE FROM outbox WHERE seq IN (SELECT seq FROM outbox
        WHERE sink = ?1 AND is_call_update = 0 ORDER BY seq LIMIT ?2))");
    others.Bind(1, sink).Bind(2, excess).Run();
    const int64_t droppedOthers = m.db->Changes();
    int64_t droppedCalls = 0;
    if (droppedOthers < excess) {
      Statement calls(*m.db, R"(DELETE FROM outbox WHERE seq IN (SELECT seq FROM outbox
          WHERE sink = ?1 ORDER BY seq LIMIT ?2))");
      calls.Bind(1, sink).Bind(2, excess - droppedOthers).Run();
      droppedCalls = m.db->Changes();
    }
    t.Commit();
    if (droppedCalls > 0)
      m.Warn(sink + " outbox full: dropped the " + std::to_string(droppedCalls) +
             " oldest call updates not yet sent");
    return size_t(droppedOthers + droppedCalls);
  } catch (const SqliteError& e) {
    if (!IsStorageFault(e.Code())) m.Fail(e);
    return 0;
  }
}

}  // namespace kestrune::calls
