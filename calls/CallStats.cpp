// SPDX-License-Identifier: Apache-2.0
// The report sums the rollup's quarter-hour slots that lie wholly inside the
// range and reads the calls of the partial slots at its ends one by one, so it
// equals a fold over every call of the range while reading a few rows per
// slot. At an offset that is not a whole number of quarter hours a slot
// straddles local hours, and the whole range is read call by call.
#include "calls/CallStats.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>

#include "calls/CallLogImpl.h"
#include "calls/CallRollupSchema.h"
#include "calls/Milliseconds.h"
#include "calls/Sqlite.h"

namespace kestrune::calls {
namespace {

// Top callers are sought through caller_totals while the candidates read stay
// under this share of the calls in the range; past it, grouping the range's
// calls is cheaper.
constexpr int64_t kCallsPerCandidateRead = 20;

// The local start of the bucket holding local time t (ms), as local ms.
int64_t LocalBucketStart(int64_t local, const StatsQuery& query) {
  const int64_t day = FloorDiv(local, kDayMs);
  switch (query.bucket) {
    case StatsBucket::Hour: return FloorDiv(local, kHourMs) * kHourMs;
    case StatsBucket::Day: return day * kDayMs;
    case StatsBucket::Week: {
      const int64_t weekday = (day % 7 + 7 + 4) % 7;  // the epoch's day was a Thursday
      return (day - (weekday - query.weekStart + 7) % 7) * kDayMs;
    }
    case StatsBucket::Month: return MonthHolding(day, query.calendar).first * kDayMs;
  }
  return local;
}

int64_t LocalBucketEnd(int64_t start, const StatsQuery& query) {
  switch (query.bucket) {
    case StatsBucket::Hour: return start + kHourMs;
    case StatsBucket::Day: return start + kDayMs;
    case StatsBucket::Week: return start + 7 * kDayMs;
    case StatsBucket::Month: return MonthHolding(FloorDiv(start, kDayMs), query.calendar).next * kDayMs;
  }
  return start;
}

ResultCounts& operator+=(ResultCounts& a, const ResultCounts& b) {
  a.ringing += b.ringing;
  a.answered += b.answered;
  a.missed += b.missed;
  a.outgoing += b.outgoing;
  a.interrupted += b.interrupted;
  return a;
}

ResultCounts CountOf(const std::string& result) {
  ResultCounts c;
  if (result == "answered") c.answered = 1;
  else if (result == "missed") c.missed = 1;
  else if (result == "outgoing") c.outgoing = 1;
  else if (result == "interrupted") c.interrupted = 1;
  else c.ringing = 1;
  return c;
}

// The sums of a set of calls that all started in the same local hour.
struct Share {
  ResultCounts counts;
  int64_t inAnswered = 0, inAnsweredRings = 0, talked = 0, talkSeconds = 0;
};

class Fold {
 public:
  Fold(const StatsQuery& query, StatsReport& report)
      : report_(report), offset_(int64_t(query.utcOffsetMinutes) * 60 * 1000) {
    const int64_t lastLocal = query.until - 1 + offset_;
    for (int64_t local = LocalBucketStart(query.since + offset_, query); local <= lastLocal;
         local = LocalBucketEnd(local, query)) {
      if (int64_t(report.series.size()) == kMaxStatsBuckets)
        throw StatsRangeError("the range holds more than " + std::to_string(kMaxStatsBuckets) +
                              " buckets: choose a larger bucket or a shorter range");
      report.series.push_back({local - offset_, {}});
    }
  }

  // Calls that started at UTC ms started, all within one local hour.
  void Add(int64_t started, const Share& share) {
    report_.counts += share.counts;
    const int64_t local = started + offset_;
    // Buckets differ in length (months), so the one that holds started is
    // the last to begin at or before it.
    const auto after = std::upper_bound(report_.series.begin(), report_.series.end(), started,
                                        [](int64_t t, const BucketCounts& b) { return t < b.start; });
    if (after != report_.series.begin()) std::prev(after)->counts += share.counts;
    const int64_t day = FloorDiv(local, kDayMs);
    const int weekday = int((day % 7 + 7 + 4) % 7);  // the epoch's day was a Thursday
    const int hour = int((local - day * kDayMs) / kHourMs);
    report_.byWeekdayAndHour[weekday][hour] += share.counts.Total();
    inAnswered_ += share.inAnswered;
    inAnsweredRings_ += share.inAnsweredRings;
    talked_ += share.talked;
    talkSeconds_ += share.talkSeconds;
  }

  void Finish() {
    const int64_t decided = report_.counts.answered + report_.counts.missed;
    if (decided) {
      report_.answerRate = double(report_.counts.answered) / double(decided);
      report_.missedRate = double(report_.counts.missed) / double(decided);
    }
    if (inAnswered_) report_.meanRingsBeforeAnswer = double(inAnsweredRings_) / double(inAnswered_);
    if (talked_) report_.meanTalkSeconds = double(talkSeconds_) / double(talked_);
  }

 private:
  StatsReport& report_;
  int64_t offset_;
  int64_t inAnswered_ = 0, inAnsweredRings_ = 0, talked_ = 0, talkSeconds_ = 0;
};

// Binds the range to parameters 1 and 2, the line and box filters to 3 and 4.
// Reset clears the bindings: a statement run again is bound again.
void BindRange(sqlite::Statement& s, const StatsQuery& query) {
  s.Bind(1, query.since).Bind(2, query.until);
  if (query.line) s.Bind(3, int64_t(*query.line));
  else s.BindNull(3);
  if (query.box) s.Bind(4, *query.box);
  else s.BindNull(4);
}

constexpr const char* kFilters = " AND (?3 IS NULL OR line = ?3) AND (?4 IS NULL OR box = ?4)";

void FoldCalls(sqlite::Database& db, const StatsQuery& query, int64_t from, int64_t to,
               Fold& fold) {
  if (from >= to) return;
  sqlite::Statement select(db, std::string(R"(
      SELECT started_at, result, direction = 'in', rings, talk_seconds, answered_at IS NOT NULL
      FROM calls WHERE started_at >= ?1 AND started_at < ?2)") + kFilters);
  BindRange(select, query);
  select.Bind(1, from).Bind(2, to);
  while (select.Step()) {
    Share share;
    const std::string result = select.Text(1);
    share.counts = CountOf(result);
    if (select.Int(2) && result == "answered") {
      share.inAnswered = 1;
      share.inAnsweredRings = select.Int(3);
    }
    if (select.Int(5)) {
      share.talked = 1;
      share.talkSeconds = select.Int(4);
    }
    fold.Add(select.Int(0), share);
  }
}

// The rows of one slot (one per box and line) are summed here rather than by
// SQL's GROUP BY, which costs more per row than the reading itself.
void FoldRollup(sqlite::Database& db, const StatsQuery& query, int64_t firstSlot, int64_t endSlot,
                Fold& fold) {
  sqlite::Statement select(db, std::string(R"(
      SELECT slot, ringing, answered, missed, outgoing, interrupted, in_answered,
             in_answered_rings, talked, talk_seconds
      FROM call_rollup WHERE slot >= ?1 AND slot < ?2)") + kFilters + " ORDER BY slot");
  BindRange(select, query);
  select.Bind(1, firstSlot).Bind(2, endSlot);
  Share share;
  std::optional<int64_t> slot;
  while (select.Step()) {
    if (slot && *slot != select.Int(0)) {
      fold.Add(*slot * kRollupSlotMs, share);
      share = {};
    }
    slot = select.Int(0);
    share.counts += {select.Int(1), select.Int(2), select.Int(3), select.Int(4), select.Int(5)};
    share.inAnswered += select.Int(6);
    share.inAnsweredRings += select.Int(7);
    share.talked += select.Int(8);
    share.talkSeconds += select.Int(9);
  }
  if (slot) fold.Add(*slot * kRollupSlotMs, share);
}

bool Ranks(const TopCaller& a, const TopCaller& b) {
  return a.calls != b.calls ? a.calls > b.calls : a.partyKey < b.partyKey;
}

// The top callers by grouping every incoming call of the range; party is the
// key's column (or, for a log from before keys, its expression).
std::vector<TopCaller> GroupCallers(sqlite::Database& db, const StatsQuery& query, size_t top,
                                    const std::string& party) {
  sqlite::Statement select(db, "SELECT " + party + R"( AS caller, count(*),
      sum(result = 'missed') FROM calls
      WHERE started_at >= ?1 AND started_at < ?2 AND direction = 'in')" + kFilters +
      " AND " + numbers::CallableSql("caller") + " GROUP BY caller ORDER BY 2 DESC, caller LIMIT ?5");
  BindRange(select, query);
  select.Bind(5, int64_t(top));
  std::vector<TopCaller> callers;
  while (select.Step()) callers.push_back({select.Text(0), "", "", select.Int(1), select.Int(2)});
  return callers;
}

// The top callers through caller_totals, numbers in falling order of their
// calls over the whole log: a number whose total is below the last of the
// top so far (or equal to it, with a number that sorts after it) cannot enter.
// nullopt once more than maxReads candidates have been read.
std::optional<std::vector<TopCaller>> RankCallers(sqlite::Database& db, const StatsQuery& query,
                                                  size_t top, int64_t maxReads) {
  sqlite::Statement totals(db,
                           "SELECT number, calls FROM caller_totals ORDER BY calls DESC, number");
  sqlite::Statement count(db, std::string(R"(SELECT count(*), sum(result = 'missed') FROM calls
      WHERE party_key = ?5 AND started_at >= ?1 AND started_at < ?2 AND direction = 'in')") +
                                  kFilters);
  std::vector<TopCaller> best;
  int64_t reads = 0;
  while (totals.Step()) {
    TopCaller candidate{totals.Text(0), "", "", totals.Int(1), 0};
    if (best.size() == top && !Ranks(candidate, best.back())) break;
    if (++reads > maxReads) return std::nullopt;
    BindRange(count, query);
    count.Bind(5, candidate.partyKey);
    count.Step();
    candidate.calls = count.Int(0);
    candidate.missed = count.Int(1);
    count.Reset();
    if (candidate.calls == 0) continue;
    best.insert(std::upper_bound(best.begin(), best.end(), candidate, Ranks), candidate);
    if (best.size() > top) best.pop_back();
  }
  return best;
}

// The number as received on the caller's latest call within the range, and
// the name the network gave last; of calls that started at the same moment,
// the one with the greatest id.
void NameCallers(sqlite::Database& db, const StatsQuery& query, const std::string& party,
                 std::vector<TopCaller>& callers) {
  const std::string latest = " AND started_at >= ?1 AND started_at < ?2 AND direction = 'in'" +
                             std::string(kFilters) + " ORDER BY started_at DESC, id DESC LIMIT 1";
  sqlite::Statement number(db, "SELECT number FROM calls WHERE " + party + " = ?5" + latest);
  sqlite::Statement name(db, "SELECT name FROM calls WHERE " + party + " = ?5 AND name <> ''" + latest);
  for (TopCaller& caller : callers) {
    for (auto [s, field] : {std::pair{&number, &caller.number}, std::pair{&name, &caller.name}}) {
      BindRange(*s, query);
      s->Bind(5, caller.partyKey);
      if (s->Step()) *field = s->Text(0);
      s->Reset();
    }
  }
}

}  // namespace

StatsReport ComputeStats(const std::string& path, const StatsQuery& query) {
  if (query.until <= query.since) throw StatsRangeError("until must be later than since");
  StatsReport report;
  Fold fold(query, report);

  sqlite::Database db(path, SQLITE_OPEN_READONLY);
  const int64_t firstSlot = FloorDiv(query.since + kRollupSlotMs - 1, kRollupSlotMs);
  const int64_t endSlot = FloorDiv(query.until, kRollupSlotMs);
  if (int64_t(query.utcOffsetMinutes) * 60 * 1000 % kRollupSlotMs == 0 && firstSlot < endSlot) {
    FoldCalls(db, query, query.since, firstSlot * kRollupSlotMs, fold);
    FoldRollup(db, query, firstSlot, endSlot, fold);
    FoldCalls(db, query, endSlot * kRollupSlotMs, query.until, fold);
  } else {
    FoldCalls(db, query, query.since, query.until, fold);
  }
  fold.Finish();

  const size_t top = size_t(std::max(0, query.topCallers));
  if (top > 0) {
    // A log from before far parties' keys (read, never migrated, here) has
    // them worked out call by call, and no totals kept by key.
    const int version = int(db.Int("PRAGMA user_version"));
    const numbers::PartyIdentity parties(StoredPlan(db, version));
    RegisterPartyKey(db, parties);
    const std::string party = PartyColumn(version);
    const int64_t calls = report.counts.Total();
    auto ranked = version >= kPartyKeysFrom
                      ? RankCallers(db, query, top, calls / kCallsPerCandidateRead)
                      : std::nullopt;
    report.topCallers = ranked ? std::move(*ranked) : GroupCallers(db, query, top, party);
    NameCallers(db, query, party, report.topCallers);
  }
  return report;
}

}  // namespace kestrune::calls
