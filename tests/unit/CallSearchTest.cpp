// SPDX-License-Identifier: Apache-2.0
// Search, notes and the missed calls still to return, on real call log files:
// the index kept in step with every write (updates, notes, prune, vacuum), a
// log of the previous schema migrated or read as it is.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "calls/CallLog.h"
#include "calls/CallSearch.h"
#include "tests/support/CallLogFiles.h"

namespace kestrune::calls {
namespace {

std::set<std::string> Found(const CallLog& log, const std::string& typed) {
  CallQuery q;
  q.search = ParseSearch(typed);
  q.limit = 1000;
  std::set<std::string> ids;
  for (const Call& c : log.Query(q).calls) ids.insert(c.id);
  return ids;
}

int64_t IndexRows(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM call_search", -1, &s, nullptr);
  const int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

struct Calls {
  Call mobile, landline, persian, outgoing;
};

Calls StoreSome(CallLog& log) {
  Calls c;
  c.mobile = MakeCall(kT0, 1, "09121234567", CallResult::Missed);
  c.mobile.name = "Ali REZAEI";
  c.landline = MakeCall(kT0 + 1000, 2, "02144556677", CallResult::Answered);
  c.landline.name = "";
  c.persian = MakeCall(kT0 + 2000, 1, "09357654321", CallResult::Answered);
  c.persian.name = "علیرضا محمدی";
  c.outgoing = MakeCall(kT0 + 3000, 2, "", CallResult::Outgoing);
  c.outgoing.direction = Direction::Out;
  c.outgoing.numberStandard = "";
  c.outgoing.name = "";
  c.outgoing.dialled = "05138001234";
  for (const Call* call : {&c.mobile, &c.landline, &c.persian, &c.outgoing}) log.Store(*call);
  return c;
}

TEST(CallSearch, FindsPartsOfNumbersAndNamesInAnyCase) {
  TempDir dir;
  CallLog log(dir / "calls.db");
  const Calls c = StoreSome(log);
  // Digits in a name or a note are found by text, never by a number search.
  Call named = MakeCall(kT0 + 4000, 1, "09350000000", CallResult::Missed);
  named.name = "Room 1234 \"front\" desk";
  log.Store(named);
  ASSERT_TRUE(log.SetNote(c.persian.id, "ext 4455, ask for 1234"));
  const struct {
    std::string typed;
    std::set<std::string> ids;
  } cases[] = {
      {"0912", {c.mobile.id}},
      {"1234", {c.mobile.id, c.outgoing.id}},  // inside a number and inside the digits dialled, not in a name or note
      {"0912 123-45", {c.mobile.id}},          // written as people write numbers
      {"۰۹۱۲ ۱۲۳", {c.mobile.id}},             // in Persian digits, as a Persian keyboard types
      {"٤٤٥٥", {c.landline.id}},               // in Arabic-Indic digits
      {"4455", {c.landline.id}},
      {"rezaei", {c.mobile.id}},
      {"room 1234", {named.id}},
      {"for 1234", {c.persian.id}},
      {"\"front\"", {named.id}},               // quotes are text, not the index's syntax
      {"\"front", {named.id}},
      {"m 1234 \"", {named.id}},
      {"ali rez", {c.mobile.id}},
      {"رضا", {c.persian.id}},
      {"0999", {}},
      {"zzz", {}},
  };
  for (const auto& [typed, ids] : cases) EXPECT_EQ(Found(log, typed), ids) << typed;
}

TEST(CallSearch, RefusesTooShortATextWithAReason) {
  for (const std::string typed : {"", "  ", "09", "ab", "رض", "0-9"}) {
    try {
      ParseSearch(typed);
      ADD_FAILURE() << "accepted '" << typed << "'";
    } catch (const SearchError& e) {
      EXPECT_NE(std::string(e.what()).find("at least 3"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(ParseSearch(std::string(kMaxSearchBytes + 1, 'a')), SearchError);
  EXPECT_EQ(ParseSearch(" (021) 44 ").text, "02144");
  EXPECT_TRUE(ParseSearch("021").number);
  EXPECT_FALSE(ParseSearch("a21").number);
}

TEST(CallSearch, KeepsTheIndexInStepWithUpdatesNotesPruneAndVacuum) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  CallLog log(path);
  Calls c = StoreSome(log);

  // A later update of a call replaces its entry: found by its new name only, once.
  c.landline.name = "Bakery";
  c.landline.update = 4;
  log.Store(c.landline);
  EXPECT_EQ(Found(log, "bakery"), std::set<std::string>{c.landline.id});
  EXPECT_EQ(IndexRows(path), 4);

  EXPECT_TRUE(log.SetNote(c.mobile.id, "wants the invoice"));
  EXPECT_EQ(log.Note(c.mobile.id), "wants the invoice");
  EXPECT_EQ(Found(log, "invoice"), std::set<std::string>{c.mobile.id});
  // The note stays through the call's later updates, and so does its entry.
  c.mobile.update = 5;
  log.Store(c.mobile);
  EXPECT_EQ(log.Note(c.mobile.id), "wants the invoice");
  EXPECT_EQ(Found(log, "invoice"), std::set<std::string>{c.mobile.id});
  EXPECT_TRUE(log.SetNote(c.mobile.id, ""));
  EXPECT_EQ(Found(log, "invoice"), std::set<std::string>{});
  EXPECT_FALSE(log.SetNote("no-such-call", "x"));
  EXPECT_THROW(log.SetNote(c.mobile.id, std::string(CallLog::kMaxNoteBytes + 1, 'x')),
               std::invalid_argument);

  log.SetNote(c.landline.id, "call back after lunch");
  // The two oldest go (mobile, landline), with their entries and notes.
  const PruneResult pruned = log.Prune({std::nullopt, 2}, false, kT0 + kDay);
  EXPECT_EQ(pruned.calls, 2);
  EXPECT_EQ(IndexRows(path), 2);
  EXPECT_EQ(Found(log, "0912"), std::set<std::string>{});
  EXPECT_EQ(Found(log, "after lunch"), std::set<std::string>{});
  log.SetNote(c.outgoing.id, "supplier");
  log.Vacuum();
  EXPECT_EQ(Found(log, "supplier"), std::set<std::string>{c.outgoing.id});
  EXPECT_EQ(Found(log, "رضا"), std::set<std::string>{c.persian.id});
  EXPECT_EQ(Found(log, "bakery"), std::set<std::string>{});
  EXPECT_EQ(IndexRows(path), 2);
}

TEST(CallSearch, ContactsNumbersAreFoundAndPagesFollowTheSearch) {
  TempDir dir;
  CallLog log(dir / "calls.db");
  const Calls c = StoreSome(log);
  CallQuery q;
  q.search = ParseSearch("Sara");  // a contact's name: the phone book gives her numbers
  q.searchNumbers = {c.landline.number};
  EXPECT_EQ(log.Query(q).calls.size(), 1u);
  q.search = ParseSearch("555");
  q.searchNumbers = {};
  EXPECT_TRUE(log.Query(q).calls.empty());
  q.search = ParseSearch("1234");
  q.limit = 1;
  const CallPage first = log.Query(q);
  ASSERT_EQ(first.calls.size(), 1u);
  EXPECT_EQ(first.calls[0].id, c.outgoing.id);
  q.cursor = first.nextCursor;
  const CallPage second = log.Query(q);
  ASSERT_EQ(second.calls.size(), 1u);
  EXPECT_EQ(second.calls[0].id, c.mobile.id);
  EXPECT_FALSE(second.nextCursor);
}

// A text thousands of calls hold is found by reading the calls newest first:
// the same calls, notes included, as through the index.
TEST(CallSearch, ATextManyCallsHoldFindsTheNewestOfThemNotesIncluded) {
  TempDir dir;
  CallLog log(dir / "calls.db");
  std::vector<Call> many;
  for (int i = 0; i < 2500; ++i) {
    Call c = MakeCall(kT0 + i * 1000, 1, "0912" + std::to_string(1000000 + i), CallResult::Missed);
    c.name = "Common Caller";
    many.push_back(c);
  }
  log.Import(many);
  Call noted = MakeCall(kT0 + 9'000'000, 2, "02144556677", CallResult::Answered);
  log.Store(noted);
  ASSERT_TRUE(log.SetNote(noted.id, "COMMON supplier"));
  CallQuery q;
  q.search = ParseSearch("common");
  q.limit = 3;
  const CallPage page = log.Query(q);
  ASSERT_EQ(page.calls.size(), 3u);
  EXPECT_EQ(page.calls[0].id, noted.id);
  EXPECT_EQ(page.calls[1].id, many[2499].id);
  EXPECT_EQ(page.calls[2].id, many[2498].id);
  // Digits search numbers alone: not a newer call's name or note.
  Call decoy = MakeCall(kT0 + 9'500'000, 1, "05110000000", CallResult::Missed);
  decoy.name = "ext 0912100";
  log.Store(decoy);
  ASSERT_TRUE(log.SetNote(decoy.id, "0912100"));
  q.search = ParseSearch("0912100");
  EXPECT_EQ(log.Query(q).calls[0].id, many[2499].id);
}

// A log as the release before search wrote it: indexed when a writer opens it,
// searched by a scan when only read.
TEST(CallSearch, MigratesALogOfThePreviousSchemaAndReadsOneUnmigrated) {
  TempDir dir;
  const std::string path = dir / "calls.db";
  Calls c;
  {
    CallLog log(path);
    c = StoreSome(log);
  }
  Sql(path, R"(DROP TRIGGER call_search_replace; DROP TRIGGER call_search_insert;
      DROP TRIGGER call_search_update; DROP TRIGGER call_search_delete;
      DROP TRIGGER call_notes_insert; DROP TRIGGER call_notes_update;
      DROP TRIGGER call_notes_delete; DROP TABLE call_search; DROP TABLE call_notes;
      DROP INDEX calls_box; DROP TABLE callbacks; DROP TABLE call_returns;
      DROP TRIGGER call_rollup_insert; DROP TRIGGER caller_totals_insert; DROP TRIGGER call_rollup_delete; DROP TRIGGER call_rollup_update; DROP TABLE call_rollup; DROP TABLE caller_totals; 
      PRAGMA user_version = 3;)");
  Sql(path, kWithoutPartyKeys);
  {
    const CallLog reader(path, CallLog::ReadOnly{});
    EXPECT_EQ(Found(reader, "0912"), std::set<std::string>{c.mobile.id});
    EXPECT_EQ(Found(reader, "rezaei"), std::set<std::string>{c.mobile.id});
    EXPECT_EQ(reader.Note(c.mobile.id), "");
  }
  CallLog log(path);
  EXPECT_EQ(IndexRows(path), 4);
  EXPECT_EQ(Found(log, "1234"), (std::set<std::string>{c.mobile.id, c.outgoing.id}));
  EXPECT_EQ(Found(log, "رضا"), std::set<std::string>{c.persian.id});
  EXPECT_TRUE(log.SetNote(c.landline.id, "new supplier"));
  EXPECT_EQ(Found(log, "supplier"), std::set<std::string>{c.landline.id});
}

Call MissedCall(int64_t at, const std::string& number) {
  Call c = MakeCall(at, 1, number, CallResult::Missed);
  c.numberStandard = number;
  return c;
}

TEST(CallSearch, UnreturnedListsEachNumberUntilItIsCalledBackOrAnswered) {
  TempDir dir;
  CallLog log(dir / "calls.db");
  const std::string a = "09121234567", b = "09351112233", c = "02144556677";
  log.Store(MissedCall(kT0, a));
  log.Store(MissedCall(kT0 + 1000, a));
  log.Store(MissedCall(kT0 + 2000, b));
  Call callback = MakeCall(kT0 + 3000, 2, "", CallResult::Outgoing);
  callback.direction = Direction::Out;
  callback.numberStandard = "";
  callback.dialled = "+98 935 111 2233";  // another way of writing b
  log.Store(callback);
  log.Store(MissedCall(kT0 + 4000, c));
  Call answered = MakeCall(kT0 + 5000, 1, c, CallResult::Answered);
  answered.numberStandard = c;
  log.Store(answered);
  const Call again = MissedCall(kT0 + 6000, c);
  log.Store(again);
  Call hidden = MissedCall(kT0 + 7000, "");
  hidden.absence = "private";
  log.Store(hidden);

  const auto callers = log.Unreturned(10);
  ASSERT_EQ(callers.size(), 2u);
  EXPECT_EQ(callers[0].partyKey, "+982144556677");  // newest first
  EXPECT_EQ(callers[0].times, 1);           // only the miss after the answered call
  EXPECT_EQ(callers[0].latest.id, again.id);
  EXPECT_EQ(callers[1].partyKey, "+989121234567");
  EXPECT_EQ(callers[1].times, 2);
  EXPECT_EQ(callers[1].latest.startedAt, kT0 + 1000);
  EXPECT_EQ(log.Unreturned(1).size(), 1u);
  // Read on a connection of its own while the writer has the log open: the same list.
  const auto read = UnreturnedInLog(dir / "calls.db", 10);
  ASSERT_EQ(read.size(), callers.size());
  for (size_t i = 0; i < read.size(); ++i)
    EXPECT_EQ(std::tie(read[i].partyKey, read[i].times, read[i].latest),
              std::tie(callers[i].partyKey, callers[i].times, callers[i].latest));
  EXPECT_THROW(UnreturnedInLog(dir / "no-such.db", 10), CallLogError);

  // A later missed call from b puts it back on the list.
  log.Store(MissedCall(kT0 + 8000, b));
  EXPECT_EQ(log.Unreturned(10).front().partyKey, "+989351112233");
}

}  // namespace
}  // namespace kestrune::calls
