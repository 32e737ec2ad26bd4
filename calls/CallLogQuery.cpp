// SPDX-License-Identifier: Apache-2.0
// Reading the log: pages of calls (with the updates still waiting in memory
// for the disk), one call, its updates, and the updates after a sequence number.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "calls/CallLogImpl.h"

namespace kestrune::calls {
namespace {

using sqlite::Statement;

struct Cursor {
  int64_t startedAt = 0;
  std::string id;
};

// "STARTED_AT/ID" of the last call of the page before.
std::optional<Cursor> ParseCursor(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  char* end = nullptr;
  const long long started = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() + slash) return std::nullopt;
  return Cursor{started, text.substr(slash + 1)};
}

bool NewerFirst(const Call& a, const Call& b) {
  return std::tie(a.startedAt, a.id) > std::tie(b.startedAt, b.id);
}

// The query's filter, for calls not in the database.
bool Matches(const CallQuery& q, const std::optional<Cursor>& cursor, const Call& c) {
  if (q.since && c.startedAt < *q.since) return false;
  if (q.until && c.startedAt >= *q.until) return false;
  if (q.line && c.line != *q.line) return false;
  if (q.box && c.box != *q.box) return false;
  if (q.lines && std::find(q.lines->begin(), q.lines->end(), std::pair(c.box, c.line)) == q.lines->end())
    return false;
  if (q.result && ToText(c.result) != *q.result) return false;
  if (q.direction && c.direction != *q.direction) return false;
  if (q.number && c.partyKey != *q.number) return false;
  if (q.partyNumbers &&
      std::find(q.partyNumbers->begin(), q.partyNumbers->end(), c.partyKey) == q.partyNumbers->end())
    return false;
  if (cursor && std::tie(c.startedAt, c.id) >= std::tie(cursor->startedAt, cursor->id)) return false;
  if (q.search && !SearchFinds(*q.search, c) &&
      std::find(q.searchNumbers.begin(), q.searchNumbers.end(), c.partyKey) ==
          q.searchNumbers.end())
    return false;
  return true;
}

}  // namespace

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
  c.partyKey = s.Text(21);
  return c;
}

std::optional<Call> CallLog::Find(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  for (const Pending& p : impl_->pending)
    if (p.call && p.call->id == id) return p.call;
  if (!impl_->find) return std::nullopt;
  Statement& s = *impl_->find;
  s.Bind(1, id);
  std::optional<Call> found;
  if (s.Step()) found = ReadCall(s);
  s.Reset();
  return found;
}

CallPage CallLog::Query(const CallQuery& asked) const {
  const std::optional<Cursor> cursor = asked.cursor ? ParseCursor(*asked.cursor) : std::nullopt;
  if (asked.cursor && !cursor) throw CallLogError("call log " + impl_->path + ": malformed cursor");
  // Numbers as written, keyed: a number filter or the numbers of the contacts
  // a search names find the calls of those far parties.
  CallQuery q = asked;
  const numbers::PartyIdentity& parties = *impl_->parties;
  if (q.number) q.number = parties.KeyOf(*q.number);
  for (std::string& number : q.searchNumbers) number = parties.KeyOf(number);
  if (q.partyNumbers) {
    std::vector<std::string> keys;
    for (const std::string& number : *q.partyNumbers)
      if (const std::string key = parties.KeyOf(number); numbers::IsCallable(key)) keys.push_back(key);
    q.partyNumbers = std::move(keys);
  }
  if (q.search && q.search->number) {
    // A whole number searched for finds its party's calls in any form too.
    const std::string key = parties.KeyOf(asked.search->text);
    if (numbers::IsCallable(key)) q.searchNumbers.push_back(key);
  }
  const std::string party = PartyColumn(impl_->version);
  std::string sql = "SELECT " + Columns(impl_->version) + " FROM calls WHERE 1";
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
  if (q.direction) add("direction = ?", ToText(*q.direction));
  if (q.number) add(party + " = ?", std::string_view(*q.number));
  if (q.partyNumbers) add(party + " IN (SELECT value FROM json_each(?))", nlohmann::json(*q.partyNumbers).dump());
  if (q.lines) {
    sql += " AND (0";
    for (const auto& [box, line] : *q.lines) {
      sql += " OR (box = ?" + std::to_string(n + 1) + " AND line = ?" + std::to_string(n + 2) + ")";
      const int at = n + 1;
      n += 2;
      binds.push_back([at, box = box, line = line](Statement& s) {
        s.Bind(at, std::string_view(box)).Bind(at + 1, int64_t(line));
      });
    }
    sql += ")";
  }
  if (q.search) {
    // The index finds every call holding the text, which are then sorted by
    // time: quick while they are few. A text many calls hold is found sooner
    // by reading the calls newest first until the page is full, which is also
    // how a reader of a log written before the index (which it may not
    // migrate) searches. The scan compares letters without case in ASCII
    // only, as LIKE does.
    const auto fewMatch = [&] {
      // Counted in the index only up to a few thousand.
      constexpr int64_t kMany = 2000;
      std::lock_guard lock(impl_->mutex);
      if (!impl_->db) return true;
      Statement probe(*impl_->db, "SELECT count(*) FROM (SELECT 1 FROM call_search "
                                  "WHERE call_search MATCH ?1 LIMIT ?2)");
      probe.Bind(1, FtsQuery(*q.search)).Bind(2, kMany);
      const bool few = probe.Step() && probe.Int(0) < kMany;
      probe.Reset();
      return few;
    };
    const bool indexed = impl_->version >= 4 && fewMatch();
    std::string found;
    if (indexed) {
      found = "rowid IN (SELECT rowid FROM call_search WHERE call_search MATCH ?" +
              std::to_string(++n) + ")";
      binds.push_back([at = n, fts = FtsQuery(*q.search)](Statement& s) { s.Bind(at, fts); });
    } else {
      const std::string like = "LIKE ?" + std::to_string(++n) + " ESCAPE '\\'";
      found = "(number " + like + " OR number_standard " + like + " OR dialled " + like;
      if (!q.search->number) {
        found += " OR name " + like;
        if (impl_->version >= 4) found += " OR id IN (SELECT id FROM call_notes WHERE note " + like + ")";
      }
      found += ")";
      std::string pattern = "%";
      for (char c : q.search->text)
        pattern += (c == '%' || c == '_' || c == '\\') ? std::string{'\\', c} : std::string{c};
      binds.push_back([at = n, pattern = pattern + "%"](Statement& s) { s.Bind(at, pattern); });
    }
    const nlohmann::json numbers = q.searchNumbers;
    found += " OR " + party + " IN (SELECT value FROM json_each(?" + std::to_string(++n) + "))";
    binds.push_back([at = n, list = numbers.dump()](Statement& s) { s.Bind(at, list); });
    sql += " AND (" + found + ")";
  }
  if (cursor) {
    sql += " AND (started_at, id) < (?" + std::to_string(n + 1) + ", ?" + std::to_string(n + 2) + ")";
    const int at = n + 1;
    n += 2;
    binds.push_back([at, c = *cursor](Statement& s) {
      s.Bind(at, c.startedAt).Bind(at + 1, std::string_view(c.id));
    });
  }
  const int limit = std::max(1, q.limit);

  std::lock_guard lock(impl_->mutex);
  // Calls whose latest update waits in memory stand in for their stored state.
  std::set<std::string> pendingIds;
  std::vector<Call> calls;
  for (const Pending& p : impl_->pending) {
    if (!p.call) continue;
    pendingIds.insert(p.call->id);
    if (Matches(q, cursor, *p.call)) calls.push_back(*p.call);
  }
  if (impl_->db) {
    sql += " ORDER BY started_at DESC, id DESC LIMIT " +
           std::to_string(limit + 1 + int(pendingIds.size()));
    Statement s(*impl_->db, sql);
    for (auto& bind : binds) bind(s);
    while (s.Step()) {
      Call c = ReadCall(s);
      if (!pendingIds.count(c.id)) calls.push_back(std::move(c));
    }
  }
  std::sort(calls.begin(), calls.end(), NewerFirst);
  CallPage page;
  if (int(calls.size()) > limit) {
    calls.resize(size_t(limit));
    page.nextCursor = std::to_string(calls.back().startedAt) + "/" + calls.back().id;
  }
  page.calls = std::move(calls);
  return page;
}

std::vector<std::pair<int64_t, Call>> CallLog::ChangedSince(int64_t seq, int limit) const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->changedSince) return {};
  Statement& s = *impl_->changedSince;
  s.Bind(1, seq).Bind(2, int64_t(limit));
  std::vector<std::pair<int64_t, Call>> changed;
  while (s.Step()) changed.emplace_back(s.Int(kColumnCount), ReadCall(s));
  return changed;
}

std::optional<int64_t> CallLog::FirstSeqStoredSince(int64_t ms) const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->changedSince) return std::nullopt;
  Statement s(*impl_->db, "SELECT min(seq) FROM call_updates WHERE stored_at >= ?1");
  s.Bind(1, ms);
  std::optional<int64_t> first;
  if (s.Step()) first = s.OptionalInt(0);
  s.Reset();
  return first;
}

std::vector<CallUpdate> CallLog::Updates(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<CallUpdate> updates;
  if (impl_->updatesOf) {
    Statement& s = *impl_->updatesOf;
    s.Bind(1, id);
    while (s.Step())
      updates.push_back(CallUpdate{s.Int(kColumnCount), s.Int(kColumnCount + 1), ReadCall(s)});
  }
  for (const Pending& p : impl_->pending)
    if (p.call && p.call->id == id) updates.push_back(CallUpdate{std::nullopt, std::nullopt, *p.call});
  return updates;
}

int64_t CallLog::LastSeq() const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->lastSeq) return 0;
  Statement& s = *impl_->lastSeq;
  s.Step();
  const int64_t last = s.Int(0);
  s.Reset();
  return last;
}

}  // namespace kestrune::calls
