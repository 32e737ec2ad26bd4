// SPDX-License-Identifier: Apache-2.0
// The list to call back, as the writer keeps it, against its definition worked
// out from the calls a log holds: generated logs with answered, missed and
// outgoing calls in several notations, missed calls later answered, and
// prunes; also a log of the schema before the list was kept, read as it is
// and migrated.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "calls/CallLog.h"
#include "numbers/PartyIdentity.h"
#include "tests/support/CallLogFiles.h"

namespace kestrune::calls {
namespace {

using Row = std::tuple<std::string, int64_t, Call>;  // number, times, newest missed call

// The far party's key of a call, in the default plan.
std::string Party(const Call& c) {
  static const numbers::PartyIdentity parties;
  const std::string key =
      c.direction == Direction::Out ? parties.KeyOf(c.dialled) : parties.KeyOf(c.number, c.absence);
  return numbers::IsCallable(key) ? key : "";
}

// A missed call counts as returned once a later outgoing call to its number,
// or an answered call from it, happens; one row per number, newest first.
std::vector<Row> Definition(const std::vector<Call>& calls) {
  std::map<std::string, int64_t> returned;
  for (const Call& c : calls) {
    std::string number;
    if (c.direction == Direction::Out || c.answeredAt) number = Party(c);
    if (number.empty()) continue;
    auto [it, added] = returned.try_emplace(number, c.startedAt);
    if (!added) it->second = std::max(it->second, c.startedAt);
  }
  std::map<std::string, std::pair<int64_t, Call>> missed;
  for (const Call& c : calls) {
    if (c.result != CallResult::Missed || Party(c).empty()) continue;
    const auto r = returned.find(Party(c));
    if (r != returned.end() && c.startedAt <= r->second) continue;
    auto [it, added] = missed.try_emplace(Party(c), 0, c);
    ++it->second.first;
    if (std::tie(c.startedAt, c.id) > std::tie(it->second.second.startedAt, it->second.second.id))
      it->second.second = c;
  }
  std::vector<Row> rows;
  for (auto& [number, m] : missed) rows.emplace_back(number, m.first, m.second);
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(std::get<2>(b).startedAt, std::get<2>(b).id) <
           std::tie(std::get<2>(a).startedAt, std::get<2>(a).id);
  });
  return rows;
}

std::vector<Row> Rows(const std::vector<UnreturnedCaller>& callers) {
  std::vector<Row> rows;
  for (const UnreturnedCaller& c : callers) rows.emplace_back(c.partyKey, c.times, c.latest);
  return rows;
}

// Mobiles of one region, each dialled back in one of the ways people write it.
const std::vector<std::string> kNumbers = {"09121000001", "09121000002", "09351000003",
                                           "09191000004", "09361000005", "09121000006"};
std::string WrittenAs(const std::string& number, int way) {
  switch (way % 3) {
    case 0:
      return number;
    case 1:
      return "+98 " + number.substr(1, 3) + " " + number.substr(4);
    default:
      return "0098" + number.substr(1);
  }
}

// Stores calls chosen at random from the seed, each at its own instant; some
// missed calls are answered by a later update of the same call.
std::vector<Call> StoreGenerated(CallLog& log, uint32_t seed, int count) {
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return int(random() % uint32_t(n)); };
  std::vector<Call> stored;
  for (int i = 0; i < count; ++i) {
    const int64_t at = kT0 + int64_t(i) * 60000;
    const std::string& number = kNumbers[size_t(pick(int(kNumbers.size())))];
    const int kind = pick(10);
    Call c;
    if (kind < 5) {
      c = MakeCall(at, 1, number, CallResult::Missed);
    } else if (kind < 7) {
      c = MakeCall(at, 1, number, CallResult::Answered);
    } else if (kind < 9) {
      c = MakeCall(at, 2, "", CallResult::Outgoing);
      c.direction = Direction::Out;
      c.dialled = WrittenAs(number, pick(3));
    } else {
      c = MakeCall(at, 1, "", CallResult::Missed);  // a withheld number
      c.absence = "private";
    }
    if (c.direction == Direction::In) c.numberStandard = c.number;
    log.Store(c);
    stored.push_back(c);
    if (pick(8) == 0) {
      // A call first stored as missed, then answered after all.
      auto earlier = std::find_if(stored.rbegin(), stored.rend(), [](const Call& s) {
        return s.result == CallResult::Missed && !s.numberStandard.empty();
      });
      if (earlier != stored.rend()) {
        earlier->result = CallResult::Answered;
        earlier->answeredAt = earlier->startedAt + 2000;
        ++earlier->update;
        log.Store(*earlier);
      }
    }
  }
  return stored;
}

std::vector<Call> StillHeld(const CallLog& log, const std::vector<Call>& stored) {
  std::vector<Call> held;
  for (const Call& c : stored)
    if (log.Find(c.id)) held.push_back(c);
  return held;
}

struct CallbacksCase {
  const char* name;
  uint32_t seed;
  int calls;
  std::optional<int64_t> keepCalls;  // pruned to the newest this many
};
void PrintTo(const CallbacksCase& c, std::ostream* os) { *os << c.name; }

const CallbacksCase kCallbacksCases[] = {
    {"FewCalls", 1, 12, std::nullopt}, {"ManyCalls", 2, 200, std::nullopt},
    {"PrunedToFifty", 3, 200, 50},     {"PrunedToTen", 4, 100, 10},
    {"PrunedToNone", 5, 50, 0},
};

class Callbacks : public testing::TestWithParam<CallbacksCase> {};

TEST_P(Callbacks, AreTheMissedCallsNotYetReturned) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  CallLog log(path);
  std::vector<Call> stored = StoreGenerated(log, GetParam().seed, GetParam().calls);
  if (GetParam().keepCalls) {
    RetentionPolicy policy;
    policy.maxCalls = GetParam().keepCalls;
    log.Prune(policy, false, kT0, 7);  // small batches: numbers span several
  }
  const std::vector<Row> expected = Definition(StillHeld(log, stored));
  EXPECT_EQ(Rows(log.Unreturned(1000)), expected);
  EXPECT_EQ(Rows(UnreturnedInLog(path, 1000)), expected);
  const size_t firstPage = std::min<size_t>(3, expected.size());
  EXPECT_EQ(Rows(log.Unreturned(3)),
            std::vector<Row>(expected.begin(), expected.begin() + std::ptrdiff_t(firstPage)));
}

INSTANTIATE_TEST_SUITE_P(CallLog, Callbacks, testing::ValuesIn(kCallbacksCases),
                         [](const auto& info) { return info.param.name; });

// A log of the schema before the list was kept: a reader works it out from the
// calls, a writer migrates it and keeps it from then on.
TEST(Callbacks, AreReadFromALogOfThePreviousSchemaAndKeptOnceMigrated) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  std::vector<Call> stored;
  {
    CallLog log(path);
    stored = StoreGenerated(log, 6, 150);
  }
  Sql(path, "DROP TRIGGER call_rollup_insert; DROP TRIGGER caller_totals_insert; DROP TRIGGER call_rollup_delete; DROP TRIGGER call_rollup_update; DROP TABLE call_rollup; DROP TABLE caller_totals; "
           "DROP TABLE callbacks; DROP TABLE call_returns; PRAGMA user_version = 5;");
  Sql(path, kWithoutPartyKeys);
  const std::vector<Row> expected = Definition(stored);
  ASSERT_FALSE(expected.empty());
  {
    const CallLog reader(path, CallLog::ReadOnly{});
    EXPECT_EQ(Rows(reader.Unreturned(1000)), expected);
    EXPECT_EQ(Rows(UnreturnedInLog(path, 1000)), expected);
  }
  CallLog log(path);
  EXPECT_EQ(Rows(log.Unreturned(1000)), expected);
  // Kept from then on: the newest caller dialled back.
  Call back = MakeCall(kT0 + 365LL * 86400000, 2, "", CallResult::Outgoing);
  back.direction = Direction::Out;
  back.dialled = WrittenAs(std::get<2>(expected.front()).number, 1);
  log.Store(back);
  stored.push_back(back);
  EXPECT_EQ(Rows(log.Unreturned(1000)), Definition(stored));
  EXPECT_EQ(Rows(log.Unreturned(1000)), std::vector<Row>(expected.begin() + 1, expected.end()));
}

}  // namespace
}  // namespace kestrune::calls
