// SPDX-License-Identifier: Apache-2.0
// Retention: the oldest ended calls go, with their updates and their broker
// messages not yet sent, a small transaction at a time, so the writer waits
// no longer than one batch and a prune cut short leaves every call whole.
#include <algorithm>
#include <limits>

#include "calls/CallLogImpl.h"
#include "calls/Milliseconds.h"

namespace kestrune::calls {

using sqlite::SqliteError;
using sqlite::Statement;
using sqlite::Transaction;

namespace {

// The calls the policy lets go: ended, and older than the cutoff or older than
// the newest maxCalls (whose oldest is the boundary). Open calls stay.
const char* const kDoomed = R"(SELECT id FROM calls WHERE ended_at IS NOT NULL
    AND (started_at < ?1 OR (?2 IS NOT NULL AND (started_at, id) < (?2, ?3)))
    ORDER BY started_at, id)";

}  // namespace

PruneResult CallLog::Prune(const RetentionPolicy& policy, bool dryRun, int64_t nowMs, int batch) {
  PruneResult result;
  if (!policy.days && !policy.maxCalls) return result;
  const int64_t cutoff = policy.days ? nowMs - int64_t(*policy.days) * kDayMs
                                     : std::numeric_limits<int64_t>::min();
  std::optional<int64_t> boundaryStart;
  std::string boundaryId;
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mutex);
    if (!m.db) return result;
    if (!dryRun && m.readOnly) m.Refuse("opened for reading only");
    if (policy.maxCalls) {
      // Calls beyond the newest maxCalls go; fixed now, so calls that arrive
      // during the prune do not push more out.
      Statement s(*m.db, "SELECT started_at, id FROM calls ORDER BY started_at DESC, id DESC "
                         "LIMIT 1 OFFSET ?1");
      s.Bind(1, std::max<int64_t>(0, *policy.maxCalls - 1));
      if (*policy.maxCalls == 0) {
        boundaryStart = std::numeric_limits<int64_t>::max();
      } else if (s.Step()) {
        boundaryStart = s.Int(0);
        boundaryId = s.Text(1);
        s.Reset();
      }
    }
    if (dryRun) {
      Statement count(*m.db, std::string("WITH doomed AS (") + kDoomed + R"()
          SELECT count(*), (SELECT count(*) FROM call_updates WHERE id IN doomed),
                 (SELECT count(*) FROM outbox WHERE call_id IN doomed)
          FROM doomed)");
      count.Bind(1, cutoff).Bind(3, boundaryId);
      if (boundaryStart) count.Bind(2, *boundaryStart); else count.BindNull(2);
      if (count.Step()) result = PruneResult{count.Int(0), count.Int(1), count.Int(2)};
      count.Reset();
      return result;
    }
  }
  for (;;) {
    std::lock_guard lock(m.mutex);
    try {
      Transaction t(*m.db);
      std::vector<std::string> ids;
      {
        Statement s(*m.db, std::string(kDoomed) + " LIMIT " + std::to_string(batch));
        s.Bind(1, cutoff).Bind(3, boundaryId);
        if (boundaryStart) s.Bind(2, *boundaryStart); else s.BindNull(2);
        while (s.Step()) ids.push_back(s.Text(0));
      }
      if (ids.empty()) return result;
      Statement updates(*m.db, "DELETE FROM call_updates WHERE id = ?1");
      Statement outbox(*m.db, "DELETE FROM outbox WHERE call_id = ?1");
      Statement note(*m.db, "DELETE FROM call_notes WHERE id = ?1");
      Statement call(*m.db, "DELETE FROM calls WHERE id = ?1");  // its search entry by trigger
      std::vector<std::string> numbers;
      for (const std::string& id : ids) {
        for (std::string& n : m.CallbackNumbersOf(id)) numbers.push_back(std::move(n));
        m.ForgetReturn(id);
        updates.Bind(1, id).Run();
        result.updates += m.db->Changes();
        outbox.Bind(1, id).Run();
        result.outbox += m.db->Changes();
        call.Bind(1, id).Run();
        note.Bind(1, id).Run();
      }
      m.RefreshCallbacks(numbers);
      t.Commit();
      result.calls += int64_t(ids.size());
    } catch (const SqliteError& e) {
      m.Fail(e);
    }
  }
}

void CallLog::Vacuum() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->readOnly) impl_->Refuse("opened for reading only");
  try {
    impl_->db->Exec("VACUUM");
    impl_->RebuildSearch();  // VACUUM may renumber the calls' rows
  } catch (const SqliteError& e) {
    impl_->Fail(e);
  }
}

}  // namespace kestrune::calls
