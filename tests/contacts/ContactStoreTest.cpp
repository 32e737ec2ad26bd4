// SPDX-License-Identifier: Apache-2.0
// The phone book on real SQLite call log files: its tables added to a log the
// previous version wrote, the calls kept; matching callers; imports.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "calls/CallLog.h"
#include "contacts/CallerNames.h"
#include "contacts/ContactStore.h"
#include "tests/support/CallLogFiles.h"
#include "tests/support/FillDisk.h"

namespace kestrune::contacts {
namespace {

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/contacts-test-XXXXXX";
    dir_ = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& file = "calls.db") const { return dir_ + "/" + file; }

 private:
  std::string dir_;
};

calls::Call SomeCall(const std::string& id, const std::string& number) {
  calls::Call c;
  c.id = id;
  c.box = "box-1";
  c.line = 1;
  c.number = number;
  c.numberStandard = number;
  c.startedAt = 1'700'000'000'000;
  c.endedAt = c.startedAt + 5000;
  c.result = calls::CallResult::Missed;
  c.update = 2;
  return c;
}

int64_t SqlInt(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  const int64_t v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return v;
}

void SqlExec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// The contact tables as version 2 left a file: no uids, no rows of imports
// in progress.
void AsVersion2(const std::string& path) {
  SqlExec(path, R"(DROP INDEX contacts_uid; DROP INDEX contacts_import; DROP INDEX contact_numbers_import;
      ALTER TABLE contacts DROP COLUMN uid; ALTER TABLE contacts DROP COLUMN import_id;
      ALTER TABLE contact_numbers DROP COLUMN import_id; DROP TABLE contact_imports;
      UPDATE schema_parts SET version = 2 WHERE part = 'contacts';)");
}

// As version 1: no index of names either.
void AsVersion1(const std::string& path) {
  AsVersion2(path);
  SqlExec(path, R"(DROP TRIGGER contact_search_insert; DROP TRIGGER contact_search_delete;
      DROP TRIGGER contact_search_update; DROP TABLE contact_search;
      UPDATE schema_parts SET version = 1 WHERE part = 'contacts';)");
}

Contact Person(const std::string& name, std::vector<std::pair<std::string, Label>> numbers) {
  Contact c;
  c.name = name;
  for (auto& [entered, label] : numbers) c.numbers.push_back({entered, "", "", label});
  return c;
}

TEST(ContactStoreTest, AddsItsTablesToALogThePreviousVersionWroteAndKeepsTheCalls) {
  TempDir dir;
  {
    calls::CallLog log(dir.Path());
    log.Store(SomeCall("0190a0a0-0000-7000-8000-000000000001", "09121234567"));
  }
  {
    ContactStore store(dir.Path());
    store.Add(Person("Sara", {{"0912 123 4567", Label::Mobile}}));
  }
  EXPECT_EQ(SqlInt(dir.Path(), "SELECT version FROM schema_parts WHERE part = 'contacts'"),
            ContactStore::kSchemaVersion);
  EXPECT_EQ(SqlInt(dir.Path(), "PRAGMA user_version"), calls::CallLog::kSchemaVersion);
  // The log opens as before, its call intact, and the contacts open again.
  calls::CallLog log(dir.Path());
  EXPECT_TRUE(log.Find("0190a0a0-0000-7000-8000-000000000001"));
  ContactStore again(dir.Path());
  ASSERT_EQ(again.Count(), 1u);
  EXPECT_EQ(again.Lookup("09121234567")->name, "Sara");
}

TEST(ContactStoreTest, RefusesNewerContactsAndForeignFilesLeavingThemUntouched) {
  TempDir dir;
  { calls::CallLog log(dir.Path()); }
  { ContactStore store(dir.Path()); }
  SqlExec(dir.Path(), "UPDATE schema_parts SET version = 99 WHERE part = 'contacts'");
  try {
    ContactStore store(dir.Path());
    FAIL() << "a newer contacts schema was accepted";
  } catch (const ContactStoreError& e) {
    EXPECT_NE(std::string(e.what()).find("newer version"), std::string::npos) << e.what();
  }
  EXPECT_EQ(SqlInt(dir.Path(), "SELECT version FROM schema_parts WHERE part = 'contacts'"), 99);

  SqlExec(dir.Path("other.db"), "CREATE TABLE t(x)");
  EXPECT_THROW(ContactStore(dir.Path("other.db")), ContactStoreError);
  EXPECT_EQ(SqlInt(dir.Path("other.db"), "SELECT count(*) FROM sqlite_schema"), 1);
}

struct LookupCase {
  std::string caller;
  std::string expected;  // the contact's name, "" for none
};

TEST(ContactStoreTest, MatchesCallersByE164ElseByStandardForm) {
  TempDir dir;
  { calls::CallLog log(dir.Path()); }
  ContactStore store(dir.Path());
  store.Add(Person("Sara Ahmadi", {{"+98 912 123 4567", Label::Mobile}}));
  store.Add(Person("Office", {{"021-8888 7777", Label::Work}}));
  store.Add(Person("London", {{"+44 20 7946 0958", Label::Work}}));
  store.Add(Person("Reza", {{"۰۹۳۵ ۷۶۵ ۴۳۲۱", Label::Mobile}}));  // typed in Persian digits
  // Kept as entered, matched by its standard form only.
  store.Add(Person("Short code", {{"1-800-SHORT 123#", Label::Other}}));
  const LookupCase cases[] = {
      {"09121234567", "Sara Ahmadi"},    // national form
      {"00989121234567", "Sara Ahmadi"},  // international, 00
      {"9121234567", "Sara Ahmadi"},     // trunk prefix dropped
      {"+989121234567", "Sara Ahmadi"},
      {"02188887777", "Office"},
      {"88887777", "Office"},            // local, as the line sends it: standard form
      {"00442079460958", "London"},
      {"02179460958", ""},               // Tehran, same last 8 digits as London: not London
      {"09357654321", "Reza"},
      {"+989357654321", "Reza"},
      {"09121234568", ""},
      {"12", ""},
  };
  for (const LookupCase& c : cases) {
    const auto match = store.Lookup(c.caller);
    EXPECT_EQ(match ? match->name : "", c.expected) << c.caller;
  }
  EXPECT_EQ(store.Lookup("09121234567")->label, Label::Mobile);
}

TEST(ContactStoreTest, UpdatesRemovesAndRefusesContactsWithoutNameOrNumber) {
  TempDir dir;
  { calls::CallLog log(dir.Path()); }
  ContactStore store(dir.Path());
  const int64_t id = store.Add(Person("  Reza  ", {{"09120000001", Label::Mobile},
                                                    {"0912 000 0001", Label::Work}}));
  Contact reza = *store.Get(id);
  EXPECT_EQ(reza.name, "Reza");
  ASSERT_EQ(reza.numbers.size(), 1u);  // the same number twice is kept once
  EXPECT_EQ(reza.numbers[0].e164, "+989120000001");
  EXPECT_EQ(reza.numbers[0].standard, "09120000001");

  reza.numbers = {{"02144445555", "", "", Label::Home}};
  EXPECT_TRUE(store.Update(reza));
  EXPECT_FALSE(store.Lookup("09120000001"));
  EXPECT_EQ(store.Lookup("02144445555")->name, "Reza");
  // A contact that is not there is not made, nor are numbers written for it.
  Contact missing = reza;
  missing.id = id + 100;
  missing.numbers = {{"09127777777", "", "", Label::Mobile}};
  EXPECT_FALSE(store.Update(missing));
  EXPECT_EQ(SqlInt(dir.Path(), "SELECT count(*) FROM contact_numbers"), 1);
  EXPECT_FALSE(store.Lookup("09127777777"));

  EXPECT_THROW(store.Add(Person("", {{"09120000002", Label::Mobile}})), ContactStoreError);
  EXPECT_THROW(store.Add(Person("No number", {})), ContactStoreError);
  EXPECT_THROW(store.Add(Person("Too short", {{"12", Label::Mobile}})), ContactStoreError);
  EXPECT_THROW(store.Add(Person("Bell\a", {{"09120000003", Label::Mobile}})), InvalidContact);
  Contact noted = Person("Noted", {{"09120000004", Label::Mobile}});
  noted.note = "first line\r\nsecond\tline";
  EXPECT_EQ(store.Get(store.Add(noted))->note, noted.note);
  std::vector<std::pair<std::string, Label>> many;
  for (size_t i = 0; i <= kMaxContactNumbers; ++i) many.emplace_back("0214444" + std::to_string(1000 + i), Label::Work);
  EXPECT_THROW(store.Add(Person("Switchboard", many)), InvalidContact);

  EXPECT_TRUE(store.Remove(id));
  EXPECT_FALSE(store.Remove(id));
  EXPECT_FALSE(store.Lookup("02144445555"));
  EXPECT_EQ(store.Count(), 1u);  // Noted
}

TEST(ContactStoreTest, ImportAddsMergesByNumberRefusesAndDryRunKeepsNothing) {
  TempDir dir;
  { calls::CallLog log(dir.Path()); }
  ContactStore store(dir.Path());
  store.Add(Person("Sara", {{"09121234567", Label::Mobile}}));
  std::vector<ParsedNumber> switchboard;
  for (size_t i = 0; i <= kMaxContactNumbers; ++i)
    switchboard.push_back({"0214444" + std::to_string(1000 + i), Label::Work});
  const std::vector<ParsedContact> entries = {
      {"Sara A.", "Acme", "", {{"+989121234567", Label::Mobile}, {"02133334444", Label::Work}}, "card 1"},
      {"Ali", "", "", {{"09350000000", Label::Mobile}}, "card 2"},
      {"Ali again", "", "", {{"0935 000 0000", Label::Home}}, "card 3"},  // merged into card 2
      {"", "", "", {{"09350000001", Label::Mobile}}, "card 4"},
      {"Nobody", "", "", {}, "card 5"},
      {"Letters", "", "", {{"call me", Label::Other}}, "card 6"},
      {"Switchboard", "", "", switchboard, "card 7"},
      {"Nul", "", std::string("cut\0here", 8), {{"09350000002", Label::Mobile}}, "card 8"},
      {std::string(257, 'a'), "", "", {{"09350000003", Label::Mobile}}, "card 9"},
      {"Escape", "", "", {{"0935\x1b[2J0000004", Label::Mobile}}, "card 10"},
  };
  const ImportReport dry = store.Import(entries, /*dryRun=*/true);
  EXPECT_EQ(store.Count(), 1u);
  EXPECT_EQ(store.Get(store.List()[0].id)->numbers.size(), 1u);
  // Nothing of the dry run is left in the file either.
  EXPECT_EQ(SqlInt(dir.Path(), "SELECT count(*) FROM contacts"), 1);
  EXPECT_EQ(SqlInt(dir.Path(), "SELECT count(*) FROM contact_numbers"), 1);
  EXPECT_EQ(SqlInt(dir.Path(), "SELECT count(*) FROM contact_imports"), 0);

  const ImportReport done = store.Import(entries);
  for (const ImportReport& r : {dry, done}) {
    EXPECT_EQ(r.added, 1);
    EXPECT_EQ(r.merged, 2);
    EXPECT_EQ(r.refused, (std::vector<Refusal>{
                             {"card 4", "no name"},
                             {"card 5", "no telephone number"},
                             {"card 6", "no usable number: number 'call me' has fewer than 3 digits"},
                             {"card 7", "more than 50 numbers"},
                             {"card 8", "note: control characters are not allowed"},
                             {"card 9", "name: at most 256 bytes"},
                             {"card 10", "number: control characters are not allowed"}}));
  }
  const Contact sara = *store.Get(store.Lookup("09121234567")->contactId);
  EXPECT_EQ(sara.name, "Sara");  // the name already there stands
  EXPECT_EQ(sara.organisation, "Acme");
  EXPECT_EQ(sara.numbers.size(), 2u);
  EXPECT_EQ(store.Lookup("02133334444")->name, "Sara");
  EXPECT_EQ(store.Lookup("09350000000")->name, "Ali");
  EXPECT_EQ(store.Count(), 2u);

  // Sharing numbers with two contacts: merged into the first, whose new number
  // it gains; the other keeps its own number alone.
  const ImportReport both = store.Import(
      {{"Both", "", "", {{"09350000000", Label::Mobile}, {"09121234567", Label::Mobile},
                         {"09199999999", Label::Home}}, "line 9"}});
  EXPECT_EQ(both.merged, 1);
  const Contact ali = *store.Get(store.Lookup("09350000000")->contactId);
  EXPECT_EQ(ali.numbers.size(), 2u);
  EXPECT_EQ(store.Lookup("09199999999")->name, "Ali");
  EXPECT_EQ(store.Get(sara.id)->numbers.size(), 2u);

  // What the user set stands: a file's organisation or note fills only an
  // empty one, and an entry without them blanks nothing.
  Contact office = Person("Office", {{"02188887777", Label::Work}});
  office.organisation = "Nik Bakery";
  office.note = "ask for Reza";
  office.id = store.Add(office);
  for (const ParsedContact& entry :
       {ParsedContact{"Office", "Daryan Co", "old note", {{"021 8888 7777", Label::Work}}, "card 1"},
        ParsedContact{"Office", "", "", {{"+98 21 8888 7777", Label::Work}}, "card 1"}}) {
    EXPECT_EQ(store.Import({entry}).merged, 1);
    const Contact kept = *store.Get(office.id);
    EXPECT_EQ(kept.organisation, "Nik Bakery");
    EXPECT_EQ(kept.note, "ask for Reza");
  }
}

// A contact keeps its uid for good: one a file gave it, else one made when
// it was stored. An entry with a stored contact's uid merges into it whatever
// its numbers, so an export imported again after its numbers changed
// elsewhere merges instead of adding the contact twice.
TEST(ContactStoreTest, AContactKeepsItsUidAndAnEntryWithItMergesIntoIt) {
  TempDir dir;
  { calls::CallLog log(dir.Path()); }
  ContactStore store(dir.Path());
  const int64_t made = store.Add(Person("Reza", {{"09120000001", Label::Mobile}}));
  Contact reza = *store.Get(made);
  EXPECT_TRUE(reza.uid.starts_with("urn:uuid:")) << reza.uid;
  reza.name = "Reza K.";
  reza.uid = "";  // as the API sends a contact: the stored uid stays
  ASSERT_TRUE(store.Update(reza));
  EXPECT_EQ(store.Get(made)->uid, store.List()[0].uid);
  EXPECT_FALSE(store.List()[0].uid.empty());

  const std::string uid = "urn:uuid:4f0c7a4e-1111-4aaa-8bbb-0123456789ab";
  ParsedContact sara{"Sara", "", "", {{"09121234567", Label::Mobile}}, "card 1", uid};
  EXPECT_EQ(store.Import({sara}).added, 1);
  const int64_t id = store.Lookup("09121234567")->contactId;
  EXPECT_EQ(store.Get(id)->uid, uid);

  const ParsedContact renumbered{"Sara A.", "Acme", "", {{"09359999999", Label::Home}}, "card 1", uid};
  const ParsedContact twice{"Sara B.", "", "", {{"02188887777", Label::Work}}, "card 2", uid};
  const ImportReport again = store.Import({renumbered, twice});
  EXPECT_EQ(again.added, 0);
  EXPECT_EQ(again.merged, 2);
  const Contact merged = *store.Get(id);
  EXPECT_EQ(merged.name, "Sara");
  EXPECT_EQ(merged.organisation, "Acme");
  EXPECT_EQ(merged.numbers.size(), 3u);
  EXPECT_EQ(store.Count(), 2u);
}

TEST(ContactStoreTest, KeepsItsRegionAndDerivesE164AgainWhenItChanges) {
  TempDir dir;
  { calls::CallLog log(dir.Path()); }
  int64_t id = 0;
  {
    ContactStore germany(dir.Path(), "de");
    id = germany.Add(Person("Berlin", {{"030 1234567", Label::Work}}));
    EXPECT_EQ(germany.Get(id)->numbers[0].e164, "+49301234567");
  }
  {
    ContactStore reader(dir.Path());  // as `kestrune calls` opens it
    EXPECT_EQ(reader.Forms().Region(), "DE");
    EXPECT_EQ(reader.Lookup("+49 30 1234567")->name, "Berlin");
    EXPECT_EQ(reader.Lookup("0301234567")->name, "Berlin");
  }
  {
    ContactStore iran(dir.Path(), "IR");
    EXPECT_NE(iran.Get(id)->numbers[0].e164, "+49301234567");
    EXPECT_FALSE(iran.Lookup("+49 30 1234567"));
  }
  EXPECT_EQ(ContactStore(dir.Path()).Forms().Region(), "IR");
  EXPECT_THROW(ContactStore(dir.Path(), "XX"), std::invalid_argument);
}

}  // namespace
}  // namespace kestrune::contacts

namespace kestrune::contacts {
namespace {

std::vector<std::string> CallsFound(const std::string& path, const std::string& typed) {
  const calls::CallLog log(path, calls::CallLog::ReadOnly{});
  CallerNames names(path, [](const std::string& warning) { ADD_FAILURE() << warning; });
  calls::CallQuery q;
  q.search = calls::ParseSearch(typed);
  std::vector<std::string> ids;
  for (const calls::Call& c : log.Query(names.WithContacts(q)).calls) ids.push_back(c.id);
  return ids;
}

// Contacts' names are looked up in the phone book at search time: a contact
// renamed or removed changes what finds its calls at once.
TEST(ContactStoreTest, SearchFindsTheCallsOfContactsByTheirCurrentNames) {
  TempDir dir;
  const std::string sara = "0190a0a0-0000-7000-8000-000000000001";
  const std::string other = "0190a0a0-0000-7000-8000-000000000002";
  {
    calls::CallLog log(dir.Path());
    // Each with its standard form as the box library gives it.
    for (const auto& [id, number] : {std::pair{sara, "09121234567"}, {other, "02188887777"}}) {
      calls::Call c = SomeCall(id, number);
      c.numberStandard = NumberForms::Standard(number);
      log.Store(c);
    }
  }
  ContactStore store(dir.Path());
  Contact contact = Person("Sara Ahmadi", {{"+98 912 123 4567", Label::Mobile}});
  contact.organisation = "Nik Bakery";
  contact.id = store.Add(contact);
  store.Add(Person("سارا احمدی", {{"021-8888 7777", Label::Work}}));
  const struct {
    std::string typed;
    std::vector<std::string> ids;
  } cases[] = {
      {"ahmadi", {sara}}, {"SARA", {sara}}, {"bakery", {sara}}, {"احمد", {other}}, {"nobody", {}},
  };
  for (const auto& [typed, ids] : cases) EXPECT_EQ(CallsFound(dir.Path(), typed), ids) << typed;

  contact.name = "Sara Karimi";
  ASSERT_TRUE(store.Update(contact));
  EXPECT_EQ(CallsFound(dir.Path(), "ahmadi"), std::vector<std::string>{});
  EXPECT_EQ(CallsFound(dir.Path(), "karimi"), std::vector<std::string>{sara});
  ASSERT_TRUE(store.Remove(contact.id));
  EXPECT_EQ(CallsFound(dir.Path(), "karimi"), std::vector<std::string>{});
}

// Opened by this version, a phone book an earlier one wrote gets the index of
// names and a uid for each contact, and keeps its contacts.
TEST(ContactStoreTest, APhoneBookEarlierVersionsWroteIsIndexedAndGivenUids) {
  for (const auto downgrade : {AsVersion1, AsVersion2}) {
    TempDir dir;
    { calls::CallLog log(dir.Path()); }
    {
      ContactStore store(dir.Path());
      store.Add(Person("Reza Tehrani", {{"09121234567", Label::Mobile}}));
      store.Add(Person("Sara", {{"09121234568", Label::Mobile}}));
    }
    downgrade(dir.Path());
    ContactStore store(dir.Path());
    EXPECT_EQ(store.NumbersNamed(calls::ParseSearch("tehran")),
              std::vector<std::string>{"09121234567"});
    EXPECT_EQ(SqlInt(dir.Path(), "SELECT version FROM schema_parts WHERE part = 'contacts'"),
              ContactStore::kSchemaVersion);
    const std::vector<Contact> book = store.List();
    ASSERT_EQ(book.size(), 2u);
    EXPECT_TRUE(book[0].uid.starts_with("urn:uuid:")) << book[0].uid;
    EXPECT_EQ(book[0].uid.size(), std::string("urn:uuid:").size() + 36) << book[0].uid;
    EXPECT_NE(book[0].uid, book[1].uid);
  }
}

// A full disk is told apart from other faults, so the API can say what to do
// about it; nothing of the refused write is kept, and room made, it goes in.
TEST(ContactStoreTest, AWriteOnAFullDiskIsRefusedAsSuchAndKeepsNothing) {
  TempDir dir;
  const std::string folder = dir.Path("small");
  // Room for 2000 contacts beside the WAL their import's transactions fill
  // before it is folded in.
  calls::Tmpfs mount(folder, "size=2m");
  if (!mount.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  const std::string path = folder + "/calls.db", filler = folder + "/filler";
  { calls::CallLog log(path); }
  ContactStore store(path);
  FillDisk(filler);
  std::vector<ParsedContact> many;
  for (int i = 0; i < 2000; ++i)
    many.push_back({"Contact " + std::to_string(i), "", "", {{"0912" + std::to_string(1000000 + i), Label::Mobile}},
                    "line " + std::to_string(i + 2)});
  EXPECT_THROW(store.Import(many), DiskFull);
  EXPECT_THROW(store.Add(Person("Sara", {{"09121234567", Label::Mobile}})), DiskFull);
  EXPECT_EQ(store.Count(), 0u);
  std::filesystem::remove(filler);
  EXPECT_EQ(store.Import(many).added, 2000);
}

// A reader that may not write the log (another user's, or on a read-only
// mount as here) names callers from the phone book in the region kept with
// it, and changes nothing: a log without contact tables, or with older ones,
// is refused rather than given them.
TEST(ContactStoreTest, AReaderThatMayNotWriteTheLogNamesCallersAndChangesNothing) {
  TempDir dir;
  const std::string folder = dir.Path("mount");
  calls::Tmpfs mount(folder, "size=8m");
  if (!mount.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  const std::string named = folder + "/calls.db", bare = folder + "/bare.db", older = folder + "/older.db";
  for (const std::string& path : {named, bare, older}) calls::CallLog log(path);
  ContactStore(named, "DE").Add(Person("Berlin office", {{"030 1234567", Label::Work}}));
  { ContactStore store(older); }
  AsVersion1(older);

  EXPECT_THROW(ContactStore(bare, ContactStore::ReadOnly{}), NoPhoneBook);
  try {
    ContactStore store(older, ContactStore::ReadOnly{});
    ADD_FAILURE() << "opened contacts of an older version";
  } catch (const ContactStoreError& e) {
    EXPECT_NE(std::string(e.what()).find("older version"), std::string::npos) << e.what();
  }
  EXPECT_EQ(SqlInt(bare, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'contact%'"), 0);
  EXPECT_EQ(SqlInt(older, "SELECT version FROM schema_parts WHERE part = 'contacts'"), 1);

  ASSERT_TRUE(mount.RemountReadOnly());
  EXPECT_THROW(ContactStore{named}, ContactStoreError);
  ContactStore reader(named, ContactStore::ReadOnly{});
  EXPECT_EQ(reader.Forms().Region(), "DE");
  const auto match = reader.Lookup("030 1234567");  // national in Germany's plan, not Iran's
  EXPECT_EQ(match ? match->name : "", "Berlin office");
  EXPECT_THROW(reader.Remove(1), ContactStoreError);
}

}  // namespace
}  // namespace kestrune::contacts

namespace kestrune::contacts {
namespace {

// Three offices whose numbers share their last 8 digits, and calls from and
// to them in every form, on a log in Tehran (area code 21): each call is named
// by its own city's contact, an outgoing call by the contact it dialled, and
// a contact's name finds its calls both ways and no other city's.
TEST(ContactStoreTest, NamesEachCallByItsFarPartysContact) {
  TempDir dir;
  struct Shape {
    const char* id;
    calls::Direction direction;
    const char* number;
    const char* contact;  // "" for none
  };
  const Shape shapes[] = {
      {"0190a0a0-0000-7000-8000-000000000011", calls::Direction::In, "02633445566", "Karaj office"},
      {"0190a0a0-0000-7000-8000-000000000012", calls::Direction::In, "+98 31 3344 5566", "Isfahan office"},
      {"0190a0a0-0000-7000-8000-000000000013", calls::Direction::In, "33445566", "Tehran office"},
      {"0190a0a0-0000-7000-8000-000000000014", calls::Direction::Out, "021-33445566", "Tehran office"},
      {"0190a0a0-0000-7000-8000-000000000015", calls::Direction::Out, "00989121234567", "Sara"},
      {"0190a0a0-0000-7000-8000-000000000016", calls::Direction::In, "04133445566", ""},
      {"0190a0a0-0000-7000-8000-000000000017", calls::Direction::In, "", ""},
  };
  {
    calls::CallLog log(dir.Path(), calls::CallLogOpening{{}, numbers::NumberingPlan{"IR", "21"}, {}});
    int minute = 0;
    for (const Shape& s : shapes) {
      calls::Call c = SomeCall(s.id, s.direction == calls::Direction::In ? s.number : "");
      c.numberStandard = NumberForms::Standard(c.number);
      c.direction = s.direction;
      if (s.direction == calls::Direction::Out) c.dialled = s.number;
      if (c.number.empty() && c.dialled.empty()) c.absence = "private";
      c.startedAt += 60000 * ++minute;
      log.Store(c);
    }
  }
  ContactStore store(dir.Path());
  store.Add(Person("Tehran office", {{"021 3344 5566", Label::Work}}));
  store.Add(Person("Karaj office", {{"026-33445566", Label::Work}}));
  store.Add(Person("Isfahan office", {{"۰۳۱ ۳۳۴۴ ۵۵۶۶", Label::Work}}));
  store.Add(Person("Sara", {{"0912 123 4567", Label::Mobile}}));

  const calls::CallLog log(dir.Path(), calls::CallLog::ReadOnly{});
  CallerNames names(dir.Path(), [](const std::string& warning) { ADD_FAILURE() << warning; });
  for (const Shape& s : shapes) {
    const auto call = log.Find(s.id);
    ASSERT_TRUE(call) << s.id;
    const ContactMatch* match = names.For(*call);
    EXPECT_EQ(match ? match->name : "", s.contact) << s.number;
  }
  EXPECT_EQ(CallsFound(dir.Path(), "Tehran office"),
            (std::vector<std::string>{shapes[3].id, shapes[2].id}));
  EXPECT_EQ(CallsFound(dir.Path(), "Karaj"), std::vector<std::string>{shapes[0].id});
  EXPECT_EQ(CallsFound(dir.Path(), "Sara"), std::vector<std::string>{shapes[4].id});
}

}  // namespace
}  // namespace kestrune::contacts
