// SPDX-License-Identifier: Apache-2.0
// The boxes a log has calls of, attached now or not: each found by one step of
// the calls_box index (the next box name after the last), never by a scan of
// the calls, so that a log of millions of calls answers at once.
#include <algorithm>

#include "calls/CallLogImpl.h"

namespace kestrune::calls {

using sqlite::SqliteError;
using sqlite::Statement;

namespace {

const char* const kBoxes = R"(
  WITH RECURSIVE boxes(box) AS (
    SELECT min(box) FROM calls
    UNION ALL
    SELECT (SELECT min(box) FROM calls WHERE box > boxes.box) FROM boxes WHERE boxes.box IS NOT NULL)
  SELECT c.box, c.slot, c.virtual, c.started_at FROM boxes
    JOIN calls c ON c.rowid = (SELECT rowid FROM calls WHERE box = boxes.box
                                 ORDER BY started_at DESC LIMIT 1))";

}  // namespace

std::vector<LoggedBox> CallLog::Boxes(int limit) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<LoggedBox> boxes;
  const auto take = [&](const LoggedBox& box) {
    const auto known = std::find_if(boxes.begin(), boxes.end(),
                                    [&](const LoggedBox& b) { return b.identity == box.identity; });
    if (known == boxes.end()) boxes.push_back(box);
    else if (known->lastCallAt <= box.lastCallAt) *known = box;
  };
  if (impl_->db) {
    try {
      Statement s(*impl_->db, kBoxes);
      while (s.Step()) take({s.Text(0), int(s.Int(1)), s.Int(2) != 0, s.Int(3)});
    } catch (const SqliteError& e) {
      impl_->Fail(e);
    }
  }
  for (const Pending& waiting : impl_->pending)
    if (waiting.call) take({waiting.call->box, waiting.call->slot, waiting.call->virtualBox, waiting.call->startedAt});
  std::sort(boxes.begin(), boxes.end(), [](const LoggedBox& a, const LoggedBox& b) {
    return a.lastCallAt != b.lastCallAt ? a.lastCallAt > b.lastCallAt : a.identity < b.identity;
  });
  if (boxes.size() > size_t(std::max(0, limit))) boxes.resize(size_t(std::max(0, limit)));
  return boxes;
}

}  // namespace kestrune::calls
