// SPDX-License-Identifier: Apache-2.0
#include "calls/CallTracker.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "calls/Uuid.h"

namespace kestrune::calls {
namespace {

struct Step {
  int64_t at;
  LineEvent event;
};

LineEvent Ev(int code, std::string box, int line, int value = 0) {
  LineEvent e;
  e.code = code;
  e.box = std::move(box);
  e.slot = 1;
  e.line = line;
  e.value = value;
  return e;
}
Step Ring(int64_t at, int line, int count = 1, std::string box = "A") {
  return {at, Ev(KST_EV_RING, box, line, count)};
}
Step Cid(int64_t at, int line, std::string number, std::string name = "", std::string box = "A",
         int absence = KST_ABSENT_NONE) {
  LineEvent e = Ev(KST_EV_CALLER_ID, box, line);
  e.number = number;
  e.numberStandard = number.empty() ? "" : "std:" + number;
  e.name = name;
  e.numberAbsence = absence;
  e.checksum = KST_CHECKSUM_VALID;
  e.callerDate = "12-13 15:30";
  return {at, e};
}
// Caller-ID data with no number, as the library reports it: undecoded, with the
// reasons (a box may send the number's alone, or the name's alone).
Step Withheld(int64_t at, int line, int numberAbsence = KST_ABSENT_PRIVATE,
              int nameAbsence = KST_ABSENT_UNAVAILABLE) {
  LineEvent e = Ev(KST_EV_ENCODED_CALLER, "A", line);
  e.numberAbsence = numberAbsence;
  e.nameAbsence = nameAbsence;
  return {at, e};
}
Step Do(int64_t at, int code, int line, std::string box = "A") { return {at, Ev(code, box, line)}; }
Step Dial(int64_t at, int line, std::string digits) {
  LineEvent e = Ev(KST_EV_DIAL_NUMBER, "A", line);
  e.number = digits;
  return {at, e};
}
Step Unplug(int64_t at, std::string box = "A") { return {at, Ev(KST_EV_DEVICE_DISCONNECT, box, -1)}; }

// What a call must end up as, compared on its last update.
struct Expected {
  std::string box;
  int line;
  Direction direction;
  CallResult result;
  int rings;
  std::string number = "";
  std::string name = "";
  bool waiting = false;
  std::string dialled = "";
  int64_t talkSeconds = 0;
  std::string absence = "";
  std::optional<int64_t> endedAt = std::nullopt;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  int64_t tickAt;  // OnTick at the end, for ringing that stopped
  std::vector<Expected> calls;  // in the order they started
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

constexpr auto In = Direction::In;
constexpr auto Out = Direction::Out;
constexpr auto Answered = CallResult::Answered;
constexpr auto Missed = CallResult::Missed;
constexpr auto Outgoing = CallResult::Outgoing;
constexpr auto Interrupted = CallResult::Interrupted;
constexpr auto Ringing = CallResult::Ringing;

const Case kCases[] = {
    {"AnsweredWithCallerIdBetweenRings",
     {Ring(0, 1), Cid(800, 1, "09121234567", "Sara Ahmadi"), Ring(3000, 1, 2),
      Do(4500, KST_EV_HOOK_OFF, 1), Do(4500, KST_EV_ANSWER, 1), Do(10900, KST_EV_HOOK_ON, 1)},
     20000,
     {{"A", 1, In, Answered, 2, "09121234567", "Sara Ahmadi", false, "", 6, "", 10900}}},
    {"MissedByTheBoxsEvent",
     {Ring(0, 2), Cid(800, 2, "02144556677"), Ring(2800, 2, 2), Ring(4800, 2, 3),
      Do(6800, KST_EV_MISSED_CALL, 2)},
     7000,
     {{"A", 2, In, Missed, 3, "02144556677", "", false, "", 0, "", 6800}}},
    {"MissedWhenRingingStops",
     {Ring(0, 1), Ring(3000, 1, 2)},
     30000,
     {{"A", 1, In, Missed, 2, "", "", false, "", 0, "", 11000}}},
    {"MissedExactlyAtTheTimeout",
     {Ring(0, 1), Ring(3000, 1, 2)},
     11000,
     {{"A", 1, In, Missed, 2, "", "", false, "", 0, "", 11000}}},
    {"StillRingingBeforeTheTimeout",
     {Ring(0, 1), Ring(3000, 1, 2)},
     10999,
     {{"A", 1, In, Ringing, 2}}},
    {"CallerIdBeforeTheFirstRing",
     {Cid(0, 1, "00989351112233"), Ring(600, 1), Do(2000, KST_EV_HOOK_OFF, 1),
      Do(7000, KST_EV_HOOK_ON, 1)},
     20000,
     {{"A", 1, In, Answered, 1, "00989351112233", "", false, "", 5}}},
    {"CallerIdLongBeforeTheRingIsNotItsOwn",
     {Cid(0, 1, "00989351112233"), Ring(15000, 1), Do(16000, KST_EV_MISSED_CALL, 1)},
     20000,
     {{"A", 1, In, Missed, 1}}},
    {"CallerIdIsNotKeptPastItsDeadline",
     {Cid(0, 1, "00989351112233"), Ring(10000, 1), Do(11000, KST_EV_MISSED_CALL, 1)},
     20000,
     {{"A", 1, In, Missed, 1}}},
    {"CallerIdJustBeforeItsDeadlineIsTheRingsOwn",
     {Cid(0, 1, "00989351112233"), Ring(9999, 1), Do(11000, KST_EV_MISSED_CALL, 1)},
     20000,
     {{"A", 1, In, Missed, 1, "00989351112233"}}},
    {"CallerIdThatNeverArrives",
     {Ring(0, 1), Do(3000, KST_EV_HOOK_OFF, 1), Do(9000, KST_EV_HOOK_ON, 1)},
     20000,
     {{"A", 1, In, Answered, 1, "", "", false, "", 6}}},
    {"CallerIdAloneIsNoCall", {Cid(0, 1, "0912")}, 60000, {}},
    {"PrivateCallerKeepsTheReason",
     {Ring(0, 2), Cid(800, 2, "", "", "A", KST_ABSENT_PRIVATE), Do(6000, KST_EV_MISSED_CALL, 2)},
     7000,
     {{"A", 2, In, Missed, 1, "", "", false, "", 0, "private"}}},
    {"WithheldNumberWithoutALineJoinsTheRingingLine",
     {Ring(0, 1), Do(300, KST_EV_HOOK_OFF, 1), Ring(500, 2), Withheld(900, -1),
      Do(3000, KST_EV_MISSED_CALL, 2), Do(4000, KST_EV_HOOK_ON, 1)},
     7000,
     {{"A", 1, In, Answered, 1, "", "", false, "", 3},
      {"A", 2, In, Missed, 1, "", "", false, "", 0, "private"}}},
    {"WithheldNumberWithOnlyTheNumbersReason",
     {Ring(0, 1), Withheld(900, -1, KST_ABSENT_PRIVATE, KST_ABSENT_NONE),
      Do(3000, KST_EV_MISSED_CALL, 1)},
     7000,
     {{"A", 1, In, Missed, 1, "", "", false, "", 0, "private"}}},
    {"WithheldNumberWithOnlyTheNamesReason",
     {Ring(0, 1), Withheld(900, 1, KST_ABSENT_NONE, KST_ABSENT_PRIVATE),
      Do(3000, KST_EV_MISSED_CALL, 1)},
     7000,
     {{"A", 1, In, Missed, 1, "", "", false, "", 0, "private"}}},
    {"TheNumbersReasonComesFirst",
     {Ring(0, 1), Withheld(900, 1, KST_ABSENT_UNAVAILABLE, KST_ABSENT_PRIVATE),
      Do(3000, KST_EV_MISSED_CALL, 1)},
     7000,
     {{"A", 1, In, Missed, 1, "", "", false, "", 0, "unavailable"}}},
    {"WithheldNumberWithTwoLinesRingingIsNobodys",
     {Ring(0, 1), Ring(500, 2), Withheld(900, -1), Do(3000, KST_EV_MISSED_CALL, 2),
      Do(3000, KST_EV_MISSED_CALL, 1)},
     7000,
     {{"A", 1, In, Missed, 1}, {"A", 2, In, Missed, 1}}},
    {"OutgoingWithDigitsAsTyped",
     {Do(0, KST_EV_HOOK_OFF, 2), Dial(1000, 2, "021"), Dial(1500, 2, "88881234"),
      Do(9000, KST_EV_HOOK_ON, 2)},
     20000,
     {{"A", 2, Out, Outgoing, 0, "", "", false, "02188881234", 0, "", 9000}}},
    // Digits keyed in an incoming call (a menu, an extension) are not a number
    // the user dialled.
    {"DigitsKeyedInAnAnsweredIncomingCallAreNotDialled",
     {Ring(0, 1), Cid(800, 1, "0911"), Do(2000, KST_EV_HOOK_OFF, 1), Dial(4000, 1, "2"),
      Do(8000, KST_EV_HOOK_ON, 1)},
     20000,
     {{"A", 1, In, Answered, 1, "0911", "", false, "", 6, "", 8000}}},
    {"CallWaitingIsACallOfItsOwn",
     {Ring(0, 1), Cid(800, 1, "0911"), Do(2000, KST_EV_HOOK_OFF, 1), Cid(5000, 1, "0922"),
      Do(20000, KST_EV_HOOK_ON, 1)},
     30000,
     {{"A", 1, In, Answered, 1, "0911", "", false, "", 18},
      {"A", 1, In, Missed, 0, "0922", "", true, "", 0, "", 20000}}},
    {"WaitingCallMissedByTheBoxsEvent",
     {Ring(0, 1), Cid(800, 1, "0911"), Do(2000, KST_EV_HOOK_OFF, 1), Cid(5000, 1, "0922"),
      Do(7000, KST_EV_MISSED_CALL, 1), Do(20000, KST_EV_HOOK_ON, 1)},
     30000,
     {{"A", 1, In, Answered, 1, "0911", "", false, "", 18, "", 20000},
      {"A", 1, In, Missed, 0, "0922", "", true, "", 0, "", 7000}}},
    {"CallWaitingDuringAnOutgoingCall",
     {Do(0, KST_EV_HOOK_OFF, 1), Dial(500, 1, "0933"), Cid(5000, 1, "0922"),
      Cid(5300, 1, "0922"), Do(9000, KST_EV_HOOK_ON, 1)},
     30000,
     {{"A", 1, Out, Outgoing, 0, "", "", false, "0933"},
      {"A", 1, In, Missed, 0, "0922", "", true}}},
    {"BoxPulledMidCall",
     {Ring(0, 1), Cid(800, 1, "0911"), Do(2000, KST_EV_HOOK_OFF, 1), Ring(2500, 2),
      Unplug(6000)},
     30000,
     {{"A", 1, In, Interrupted, 1, "0911", "", false, "", 4, "", 6000},
      {"A", 2, In, Interrupted, 1, "", "", false, "", 0, "", 6000}}},
    {"LineDisconnectedWhileRinging",
     {Ring(0, 1), Do(1000, KST_EV_LINE_DISCONNECT, 1), Ring(1500, 2),
      Do(2000, KST_EV_LINE_DISCONNECT_ALT, 2)},
     30000,
     {{"A", 1, In, Interrupted, 1, "", "", false, "", 0, "", 1000},
      {"A", 2, In, Interrupted, 1, "", "", false, "", 0, "", 2000}}},
    {"TwoLinesNeverMix",
     {Ring(0, 1), Ring(100, 2), Cid(800, 2, "0922"), Cid(900, 1, "0911"),
      Do(2000, KST_EV_HOOK_OFF, 1), Do(4000, KST_EV_MISSED_CALL, 2), Do(5000, KST_EV_HOOK_ON, 1)},
     30000,
     {{"A", 1, In, Answered, 1, "0911", "", false, "", 3},
      {"A", 2, In, Missed, 1, "0922"}}},
    {"TwoBoxesNeverMix",
     {Ring(0, 1, 1, "A"), Ring(100, 1, 1, "B"), Cid(800, 1, "0922", "", "B"),
      Cid(900, 1, "0911", "", "A"), Do(2000, KST_EV_HOOK_OFF, 1, "B"), Unplug(3000, "A"),
      Do(5000, KST_EV_HOOK_ON, 1, "B")},
     30000,
     {{"A", 1, In, Interrupted, 1, "0911"},
      {"B", 1, In, Answered, 1, "0922", "", false, "", 3}}},
    {"NonsenseInventsNoCall",
     {Do(0, KST_EV_HOOK_ON, 1), Do(100, KST_EV_ANSWER, 1), Do(200, KST_EV_MISSED_CALL, 1),
      Dial(300, 1, "123"), Do(400, KST_EV_LINE_DISCONNECT, 1), Unplug(500),
      Ring(600, 1, 1, ""), Cid(700, 1, "0911", "", ""), Ring(800, 0), Ring(900, -1)},
     60000,
     {}},
    {"RingCountGoingBackStillCounts",
     {Ring(0, 1, 3), Ring(2000, 1, 1), Ring(4000, 1, 9), Do(5000, KST_EV_HOOK_ON, 1),
      Do(6000, KST_EV_MISSED_CALL, 1)},
     7000,
     {{"A", 1, In, Missed, 9}}},
    // Rings are counted here: a box that repeats its count, or sends none,
    // does not lower it.
    {"RingCountTheBoxRepeatsStillCounts",
     {Ring(0, 1, 1), Ring(2000, 1, 1), Ring(4000, 1, 1), Do(5000, KST_EV_MISSED_CALL, 1)},
     7000,
     {{"A", 1, In, Missed, 3}}},
    {"RingsWithoutACountAreCounted",
     {Ring(0, 1, 0), Ring(2000, 1, 0), Do(3000, KST_EV_MISSED_CALL, 1)},
     7000,
     {{"A", 1, In, Missed, 2}}},
    // A waiting call that rang and then stopped times out to missed, while the
    // call on the line goes on.
    {"WaitingCallThatStopsRingingIsMissed",
     {Ring(0, 1), Cid(800, 1, "0911"), Do(2000, KST_EV_HOOK_OFF, 1), Cid(5000, 1, "0922"),
      Ring(5500, 1), Do(20000, KST_EV_HOOK_ON, 1)},
     30000,
     {{"A", 1, In, Answered, 1, "0911", "", false, "", 18, "", 20000},
      {"A", 1, In, Missed, 1, "0922", "", true, "", 0, "", 13500}}},
};

class CallShapes : public testing::TestWithParam<Case> {};

TEST_P(CallShapes, FoldIntoTheExpectedCalls) {
  const Case& c = GetParam();
  int ids = 0;
  CallTracker tracker(TrackerSettings{}, [&ids](int64_t) { return "id" + std::to_string(++ids); });
  std::vector<std::string> order;
  std::map<std::string, Call> last;
  auto take = [&](const std::vector<Call>& updates) {
    for (const Call& u : updates) {
      if (!last.count(u.id)) order.push_back(u.id);
      auto it = last.find(u.id);
      // Each update of a call is one more than the one before.
      EXPECT_EQ(u.update, it == last.end() ? 1 : it->second.update + 1) << u.id;
      last[u.id] = u;
    }
  };
  for (const Step& s : c.steps) take(tracker.OnEvent(s.event, s.at));
  take(tracker.OnTick(c.tickAt));

  ASSERT_EQ(order.size(), c.calls.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const Call& got = last[order[i]];
    const Expected& want = c.calls[i];
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(got.box, want.box);
    EXPECT_EQ(got.line, want.line);
    EXPECT_EQ(got.direction, want.direction);
    EXPECT_EQ(ToText(got.result), ToText(want.result));
    EXPECT_EQ(got.rings, want.rings);
    EXPECT_EQ(got.number, want.number);
    if (!want.number.empty()) {
      EXPECT_EQ(got.numberStandard, "std:" + want.number);
    }
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.waiting, want.waiting);
    EXPECT_EQ(got.dialled, want.dialled);
    EXPECT_EQ(got.talkSeconds, want.talkSeconds);
    EXPECT_EQ(got.absence, want.absence);
    EXPECT_EQ(got.endedAt.has_value(), want.result != Ringing);
    if (want.endedAt) {
      EXPECT_EQ(got.endedAt, want.endedAt);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tracker, CallShapes, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(CallTracker, CallerIdFieldsAreKept) {
  CallTracker tracker(TrackerSettings{}, NewUuidV7);
  tracker.OnEvent(Ring(0, 1).event, 1000);
  auto updates = tracker.OnEvent(Cid(0, 1, "0912", "Sara").event, 1800);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].checksum, "valid");
  EXPECT_EQ(updates[0].callerDate, "12-13 15:30");
  EXPECT_EQ(updates[0].startedAt, 1000);
  EXPECT_EQ(updates[0].id.size(), 36u);
}

TEST(CallTracker, DeadlineTalkTimeAndShutdown) {
  CallTracker tracker(TrackerSettings{5000, 10000}, NewUuidV7);
  EXPECT_FALSE(tracker.NextDeadline());
  tracker.OnEvent(Ring(0, 1).event, 1000);
  EXPECT_EQ(tracker.NextDeadline(), 6000);
  EXPECT_EQ(tracker.LineState("A", 1), "ringing");
  tracker.OnEvent(Do(0, KST_EV_HOOK_OFF, 1).event, 2000);
  EXPECT_FALSE(tracker.NextDeadline());
  EXPECT_EQ(tracker.LineState("A", 1), "in-call");
  tracker.OnEvent(Do(0, KST_EV_HOOK_OFF, 2).event, 2000);
  EXPECT_EQ(tracker.LineState("A", 2), "off-hook");
  EXPECT_EQ(tracker.OpenCalls().size(), 2u);

  auto ended = tracker.EndAll(9500);
  ASSERT_EQ(ended.size(), 2u);
  for (const Call& c : ended) {
    EXPECT_EQ(c.result, CallResult::Interrupted);
    EXPECT_EQ(c.endedAt, 9500);
  }
  EXPECT_EQ(ended[0].talkSeconds, 7);
  EXPECT_TRUE(tracker.OpenCalls().empty());
  EXPECT_EQ(tracker.LineState("A", 1), "idle");
}

// A tick exactly at the deadline NextDeadline gives ends the call there, for
// the line's own call and for a waiting call alike; a tick just before leaves it.
TEST(CallTracker, RingingIsMissedExactlyAtTheDeadlineItReports) {
  struct Deadline {
    std::string name;
    std::vector<Step> steps;
    bool waiting;
  };
  const Deadline deadlines[] = {
      {"ringing", {Ring(1000, 1)}, false},
      {"waiting",
       {Ring(0, 1), Do(500, KST_EV_HOOK_OFF, 1), Cid(1000, 1, "0922"), Ring(2000, 1)},
       true},
  };
  for (const Deadline& d : deadlines) {
    SCOPED_TRACE(d.name);
    CallTracker tracker(TrackerSettings{5000, 10000}, NewUuidV7);
    for (const Step& s : d.steps) tracker.OnEvent(s.event, s.at);
    const std::optional<int64_t> deadline = tracker.NextDeadline();
    ASSERT_EQ(deadline, d.steps.back().at + 5000);
    EXPECT_TRUE(tracker.OnTick(*deadline - 1).empty());
    const auto ended = tracker.OnTick(*deadline);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].result, CallResult::Missed);
    EXPECT_EQ(ended[0].waiting, d.waiting);
    EXPECT_EQ(ended[0].endedAt, deadline);
  }
}

TEST(Uuid, TimeOrderedAndDistinct) {
  std::set<std::string> seen;
  std::string previous;
  for (int i = 0; i < 10000; ++i) {
    const std::string id = NewUuidV7(1765656903123 + i / 100);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '7');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_GT(id, previous);
    previous = id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 10000u);
  // The first 48 bits are the time in ms.
  EXPECT_EQ(NewUuidV7(1765656903123 + 1000000000).substr(0, 13), "019b54f5-07d3");
}

}  // namespace
}  // namespace kestrune::calls
