// SPDX-License-Identifier: Apache-2.0
// Calls keyed by their far party on a log in Tehran (area code 21): the same
// last 8 digits in three cities, local callers without their area code,
// mobiles, international and withheld callers, incoming and outgoing, as the
// list to call back, the top callers and the number filter see them; and a log
// from before the keys, read as it is and migrated.
#include <gtest/gtest.h>

#include <set>

#include "calls/CallLog.h"
#include "calls/CallRollupSchema.h"
#include "calls/CallStats.h"
#include "tests/support/CallLogFiles.h"

namespace kestrune::calls {
namespace {

const numbers::NumberingPlan kTehran{"IR", "21"};

Call In(int64_t at, const std::string& number, CallResult result, const std::string& absence = "") {
  Call c = MakeCall(at, 1, number, result);
  c.absence = absence;
  return c;
}

Call Out(int64_t at, const std::string& dialled) {
  Call c = MakeCall(at, 2, "", CallResult::Outgoing);
  c.direction = Direction::Out;
  c.numberStandard = "";
  c.name = "";
  c.dialled = dialled;
  return c;
}

struct Shape {
  const char* name;
  Call call;
  const char* key;
};

// Every kind of call, a minute apart (made once: each call's id is its own).
const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = [] {
  int64_t at = kT0;
  const auto next = [&] { return at += 60000; };
  return std::vector<Shape>{
      {"MissedFromKaraj", In(next(), "02633445566", CallResult::Missed), "+982633445566"},
      {"MissedFromIsfahan", In(next(), "031 3344 5566", CallResult::Missed), "+983133445566"},
      {"MissedLocalInTehran", In(next(), "33445566", CallResult::Missed), "+982133445566"},
      {"AnsweredFromKaraj", In(next(), "+98 26 3344 5566", CallResult::Answered), "+982633445566"},
      {"MissedFromIsfahanAgain", In(next(), "00983133445566", CallResult::Missed), "+983133445566"},
      {"MissedMobile", In(next(), "09121234567", CallResult::Missed), "+989121234567"},
      {"MissedFromLondon", In(next(), "00442079460000", CallResult::Missed), "+442079460000"},
      {"MissedPrivate", In(next(), "", CallResult::Missed, "private"), "private"},
      {"MissedUnavailable", In(next(), "", CallResult::Missed, "unavailable"), "unavailable"},
      {"MissedService", In(next(), "110", CallResult::Missed), "service:110"},
      {"DialledTehran", Out(next(), "021-33445566"), "+982133445566"},
      {"DialledMobileInternational", Out(next(), "+989121234567"), "+989121234567"},
      {"DialledTextThatIsNoNumber", Out(next(), "*140#"), "text:*140#"},
  };
  }();
  return shapes;
}

std::set<std::string> Unreturned(const std::vector<UnreturnedCaller>& callers) {
  std::set<std::string> keys;
  for (const UnreturnedCaller& c : callers) keys.insert(c.partyKey);
  return keys;
}

std::set<std::string> Found(const CallLog& log, const std::string& number) {
  CallQuery q;
  q.number = number;
  std::set<std::string> ids;
  for (const Call& c : log.Query(q).calls) ids.insert(c.id);
  return ids;
}

std::vector<std::string> TopCallers(const std::string& path) {
  StatsQuery q;
  q.since = kT0;
  q.until = kT0 + kDay;
  std::vector<std::string> lines;
  for (const TopCaller& c : ComputeStats(path, q).topCallers)
    lines.push_back(c.partyKey + " " + c.number + " " + std::to_string(c.calls));
  return lines;
}

// Each shape's key, the missed calls its outgoing and answered calls return,
// the callers it ranks and the calls its number finds, in any form.
void ExpectKeyedAsShapes(const CallLog& log, const std::string& path) {
  for (const Shape& s : Shapes()) {
    const auto found = log.Find(s.call.id);
    ASSERT_TRUE(found) << s.name;
    EXPECT_EQ(found->partyKey, s.key) << s.name;
  }
  // Karaj answered after its miss and Tehran dialled back; Isfahan missed twice
  // and nobody called it: 021-3344 5566 returned Tehran's call alone.
  EXPECT_EQ(Unreturned(log.Unreturned(100)),
            (std::set<std::string>{"+983133445566", "+442079460000", "service:110"}));
  EXPECT_EQ(Unreturned(UnreturnedInLog(path, 100)), Unreturned(log.Unreturned(100)));
  // Three cities, three lines; the mobile's outgoing call is no call from it.
  EXPECT_EQ(TopCallers(path),
            (std::vector<std::string>{"+982633445566 +98 26 3344 5566 2",
                                      "+983133445566 00983133445566 2", "+442079460000 00442079460000 1",
                                      "+982133445566 33445566 1", "+989121234567 09121234567 1",
                                      "service:110 110 1"}));
  const std::vector<Shape> shapes = Shapes();
  const auto ids = [&](std::initializer_list<int> at) {
    std::set<std::string> out;
    for (int i : at) out.insert(shapes[size_t(i)].call.id);
    return out;
  };
  EXPECT_EQ(Found(log, "021-33445566"), ids({2, 10}));  // the local caller and the outgoing call
  EXPECT_EQ(Found(log, "۳۳۴۴۵۵۶۶"), ids({2, 10}));
  EXPECT_EQ(Found(log, "+98 26 33 44 55 66"), ids({0, 3}));
  EXPECT_EQ(Found(log, "0912 123 4567"), ids({5, 11}));
  EXPECT_EQ(Found(log, "110"), ids({9}));
  EXPECT_EQ(Found(log, "private"), std::set<std::string>{});  // a word is no number
}

TEST(CallParties, KeyTheListToCallBackTopCallersAndTheNumberFilter) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  CallLog log(path, CallLogOpening{{}, kTehran, {}});
  for (const Shape& s : Shapes()) log.Store(s.call);
  ExpectKeyedAsShapes(log, path);

  // Dialling Isfahan's number as written in Karaj returns only Isfahan.
  log.Store(Out(kT0 + kDay / 2, "031-33445566"));
  EXPECT_EQ(Unreturned(log.Unreturned(100)), (std::set<std::string>{"+442079460000", "service:110"}));
}

// The scenario of a Karaj caller missed while the office dialled Tehran's
// number with the same last 8 digits: still to call back until Karaj is dialled.
TEST(CallParties, AMissedCallStaysUntilItsOwnNumberIsDialled) {
  TempDir dir;
  CallLog log(dir / "calls.db");  // no area code: whole numbers need none
  log.Store(In(kT0, "02633445566", CallResult::Missed));
  log.Store(Out(kT0 + 10000, "02133445566"));
  EXPECT_EQ(Unreturned(log.Unreturned(10)), std::set<std::string>{"+982633445566"});
  log.Store(Out(kT0 + 20000, "026-33445566"));
  EXPECT_TRUE(log.Unreturned(10).empty());
}

// A log of the schema before the keys, as a backup of it would be: its calls'
// standard forms only, the list to call back and the top callers keyed on them.
std::string PreviousSchemaLog(const TempDir& dir) {
  const std::string path = dir / "before.db";
  {
    CallLog log(path, CallLogOpening{{}, kTehran, {}});
    for (const Shape& s : Shapes()) log.Store(s.call);
  }
  Sql(path, std::string(kDropRollupTriggers) +
                "DROP TABLE call_rollup; DROP TABLE caller_totals; "
                "UPDATE callbacks SET number = substr(number, -8); "
                "UPDATE call_returns SET number = substr(number, -8); " +
                kWithoutPartyKeys + RollupMigration() + "; PRAGMA user_version = 7;");
  return path;
}

TEST(CallParties, ALogFromBeforeTheKeysIsReadAsItIsAndMigratedInOneStep) {
  TempDir dir;
  const std::string path = PreviousSchemaLog(dir);
  const std::string before = Contents(path);
  {
    // A reader works the keys out as it reads, in the default plan (no area
    // code: the local caller is its digits), and changes nothing.
    const CallLog reader(path, CallLog::ReadOnly{});
    const auto local = reader.Find(Shapes()[2].call.id);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->partyKey, "33445566");
    EXPECT_EQ(Unreturned(reader.Unreturned(100)),
              (std::set<std::string>{"+983133445566", "+442079460000", "service:110", "33445566"}));
    EXPECT_EQ(Found(reader, "026 3344 5566").size(), 2u);
    EXPECT_EQ(TopCallers(path).front(), "+982633445566 +98 26 3344 5566 2");
  }
  EXPECT_EQ(Contents(path), before);

  std::vector<std::pair<int64_t, int64_t>> progress;
  CallLog log(path, CallLogOpening{{}, kTehran, [&](int64_t done, int64_t total) {
                                     progress.emplace_back(done, total);
                                   }});
  ExpectKeyedAsShapes(log, path);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, progress.back().second);  // every call and update keyed
  EXPECT_EQ(log.Parties().Plan(), kTehran);
}

// A new area code keys every call again at the next opening with it, and a
// reader keys what it is asked in the plan the log keeps.
TEST(CallParties, ChangingThePlanKeysTheLogAgain) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  { CallLog log(path); log.Store(In(kT0, "33445566", CallResult::Missed)); }
  EXPECT_EQ(Unreturned(UnreturnedInLog(path, 10)), std::set<std::string>{"33445566"});
  { CallLog log(path, CallLogOpening{{}, numbers::NumberingPlan{"IR", "26"}, {}}); }
  EXPECT_EQ(Unreturned(UnreturnedInLog(path, 10)), std::set<std::string>{"+982633445566"});
  const CallLog reader(path, CallLog::ReadOnly{});
  EXPECT_EQ(Found(reader, "33445566").size(), 1u);
  EXPECT_EQ(Found(reader, "026-33445566").size(), 1u);
  EXPECT_EQ(Found(reader, "021-33445566").size(), 0u);
}

}  // namespace
}  // namespace kestrune::calls
