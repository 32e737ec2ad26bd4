// SPDX-License-Identifier: Apache-2.0
// Notes on calls: kept apart from the calls' rows, which every update of a
// call replaces, and found by the search through the index's note column.
#include "calls/CallLogImpl.h"

namespace kestrune::calls {

using sqlite::SqliteError;
using sqlite::Statement;
using sqlite::Transaction;

bool CallLog::SetNote(const std::string& id, const std::string& text) {
  if (text.size() > kMaxNoteBytes)
    throw std::invalid_argument("note: at most " + std::to_string(kMaxNoteBytes) + " bytes");
  Impl& m = *impl_;
  std::lock_guard lock(m.mutex);
  if (m.readOnly) m.Refuse("opened for reading only");
  try {
    Transaction t(*m.db);
    Statement known(*m.db, "SELECT 1 FROM calls WHERE id = ?1");
    if (!known.Bind(1, id).Step()) return false;
    known.Reset();
    if (text.empty()) {
      Statement(*m.db, "DELETE FROM call_notes WHERE id = ?1").Bind(1, id).Run();
    } else {
      Statement(*m.db, "INSERT INTO call_notes(id, note, updated_at) VALUES (?1, ?2, ?3) "
                       "ON CONFLICT(id) DO UPDATE SET note = excluded.note, "
                       "updated_at = excluded.updated_at")
          .Bind(1, id).Bind(2, text).Bind(3, NowMs())
          .Run();
    }
    t.Commit();
    return true;
  } catch (const SqliteError& e) {
    m.Fail(e);
  }
}

std::string CallLog::Note(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->note) return "";
  Statement& s = *impl_->note;
  s.Bind(1, id);
  std::string text;
  if (s.Step()) text = s.Text(0);
  s.Reset();
  return text;
}

}  // namespace kestrune::calls
