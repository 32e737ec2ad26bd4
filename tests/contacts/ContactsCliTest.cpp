// SPDX-License-Identifier: Apache-2.0
// `kestrune contacts` end to end: a phone's vCard export and a Google Contacts
// CSV imported into a real call log, listed, exported and imported again; bad
// files refused with their place, nothing of them stored; the reading commands
// on a log they cannot write.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/CallLog.h"
#include "calls/Sqlite.h"
#include "tests/support/CallLogFiles.h"

namespace {

struct CliRun {
  int status = -1;
  std::vector<std::string> lines;  // stdout and stderr
};

// args after the program, or the whole command line without withProgram.
CliRun Kestrune(const std::string& args, bool withProgram = true) {
  CliRun run;
  const std::string command = withProgram ? std::string(KESTRUNE_CLI_PATH) + " " + args : args;
  FILE* out = popen((command + " 2>&1").c_str(), "r");
  if (!out) return run;
  // Read by length: a line may hold a byte 0.
  std::string text;
  char buffer[8192];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    run.lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const int raw = pclose(out);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

class ContactsCliTest : public ::testing::Test {
 protected:
  ContactsCliTest() {
    char name[] = "/tmp/contacts-cli-XXXXXX";
    dir_ = mkdtemp(name);
  }
  ~ContactsCliTest() override { std::filesystem::remove_all(dir_); }

  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  std::string Db() const { return " --db " + File("calls.db"); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
  }
  // name -> numbers as entered, from `contacts list --json`
  std::map<std::string, std::vector<std::string>> Listed(const std::string& db) const {
    const CliRun run = Kestrune("contacts list --json --db " + db);
    EXPECT_EQ(run.status, 0);
    std::map<std::string, std::vector<std::string>> book;
    for (const std::string& line : run.lines) {
      const auto json = nlohmann::json::parse(line);
      auto& numbers = book[json["name"]];
      for (const auto& n : json["numbers"]) numbers.push_back(n["number"]);
    }
    return book;
  }

  std::string dir_;
};

const std::string kFixtures = KESTRUNE_CONTACT_FIXTURES;

TEST_F(ContactsCliTest, ImportsAPhonesVCardAndAGoogleCsvThenExportsThemWhole) {
  CliRun dry = Kestrune("contacts import " + kFixtures + "/phone-export.vcf --dry-run" + Db());
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.lines.at(0), kFixtures + "/phone-export.vcf: 5 added, 0 merged (same number), "
                                         "2 refused (dry run: nothing stored)");
  EXPECT_TRUE(Listed(File("calls.db")).empty());

  CliRun vcf = Kestrune("contacts import " + kFixtures + "/phone-export.vcf" + Db());
  EXPECT_EQ(vcf.status, 0);
  EXPECT_EQ(vcf.lines, (std::vector<std::string>{
                           kFixtures + "/phone-export.vcf: 5 added, 0 merged (same number), 2 refused",
                           "  refused card 5 (line 140): no telephone number (TEL)",
                           "  refused card 6 (line 145): line 147: FN: unknown charset 'X-NOSUCH'"}));
  // Google's export names one of the phone's contacts by one of its numbers.
  Write("google-more.csv", "Name,Phone 1 - Type,Phone 1 - Value\nSara (work),Work,+98 21 8888 7777\n");
  EXPECT_EQ(Kestrune("contacts import " + File("google-more.csv") + Db()).lines.at(0),
            File("google-more.csv") + ": 0 added, 1 merged (same number), 0 refused");
  EXPECT_EQ(Kestrune("contacts import " + kFixtures + "/google.csv" + Db()).lines.at(1),
            "  refused line 4: no telephone number");

  const auto book = Listed(File("calls.db"));
  EXPECT_EQ(book.size(), 7u);
  EXPECT_EQ(book.at("سارا احمدی دفتر مرکزی تهران"),
            (std::vector<std::string>{"0912 123 4567", "+98 21 8888 7777"}));
  EXPECT_EQ(book.at("نرگس رحیمی").size(), 3u);

  // Exported and imported into another log, as vCard and as CSV: the same book.
  for (const std::string format : {"", " --csv"}) {
    const std::string out = File("export" + format.substr(format.empty() ? 0 : 3));
    ASSERT_EQ(std::system((std::string(KESTRUNE_CLI_PATH) + " contacts export" + format + Db() +
                           " > " + out).c_str()),
              0);
    const std::string other = File("other" + std::to_string(format.size()) + ".db");
    const CliRun again = Kestrune("contacts import " + out + " --db " + other);
    EXPECT_EQ(again.status, 0) << again.lines.at(0);
    EXPECT_EQ(again.lines.at(0), out + ": 7 added, 0 merged (same number), 0 refused");
    const auto copy = Listed(other);
    ASSERT_EQ(copy.size(), book.size());
    for (const auto& [name, numbers] : book) EXPECT_EQ(copy.at(name).size(), numbers.size()) << name;
  }
}

struct BadFile {
  const char* what;
  std::string name, text;
  std::string message;  // after "kestrune: FILE: "
};

TEST_F(ContactsCliTest, RefusesBadFilesWholeWithTheirPlace) {
  ASSERT_EQ(Kestrune("contacts add Keep 09120000000" + Db()).status, 0);
  const BadFile cases[] = {
      {"broken CSV quotes", "broken.csv", "name,number\nAli,0912\n\"Sara,0935\nReza,0912\n",
       "line 3: a quoted field opened here is never closed; nothing imported"},
      {"not a contacts CSV", "mail.csv", "Name,Email\nAli,a@example.org\n",
       "line 1: the header names no name and number columns (Google Contacts, Outlook or "
       "name,number layout expected); nothing imported"},
      {"a vCard that is not one", "x.vcf", "hello\n",
       "line 1: not a vCard file (BEGIN:VCARD expected); nothing imported"},
  };
  for (const BadFile& c : cases) {
    Write(c.name, c.text);
    const CliRun run = Kestrune("contacts import " + File(c.name) + Db());
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.lines, std::vector<std::string>{"kestrune: " + File(c.name) + ": " + c.message})
        << c.what;
  }
  EXPECT_EQ(Kestrune("contacts list --region XX" + Db()).status, 2);
  // 100 MB (sparse: nothing is written to disk).
  { std::ofstream(File("huge.vcf")); }
  std::filesystem::resize_file(File("huge.vcf"), 100u << 20);
  const CliRun huge = Kestrune("contacts import " + File("huge.vcf") + Db());
  EXPECT_EQ(huge.status, 1);
  EXPECT_EQ(huge.lines.at(0), "kestrune: " + File("huge.vcf") +
                                  ": 100.0 MB; an import takes files up to 64.0 MB (split it); "
                                  "nothing imported");
  EXPECT_EQ(Listed(File("calls.db")),
            (std::map<std::string, std::vector<std::string>>{{"Keep", {"09120000000"}}}));
}

TEST_F(ContactsCliTest, KeepsNumbersLibphonenumberCannotParseAndMatchesThemByStandardForm) {
  ASSERT_EQ(Kestrune("contacts add 'Short code' other:1-800-SHORT-123 work:88887777" + Db()).status, 0);
  Write("same.csv", "name,number\nAgain,88887777\n");
  EXPECT_EQ(Kestrune("contacts import " + File("same.csv") + Db()).lines.at(0),
            File("same.csv") + ": 0 added, 1 merged (same number), 0 refused");
  const CliRun list = Kestrune("contacts list --json" + Db());
  const auto json = nlohmann::json::parse(list.lines.at(0));
  EXPECT_EQ(json["numbers"][0]["number"], "1-800-SHORT-123");
  EXPECT_TRUE(json["numbers"][1]["e164"].is_null());
  EXPECT_EQ(json["numbers"][1]["standard"], "88887777");
}

TEST_F(ContactsCliTest, CallsShowTheContactsNameFirstAndTheNetworksBesideIt) {
  {
    // Calls stored before the phone book had their numbers.
    kestrune::calls::CallLog log(File("calls.db"));
    kestrune::calls::Call known;
    known.id = "0190a0a0-0000-7000-8000-000000000001";
    known.box = "box-1";
    known.line = 1;
    known.number = "09121234567";
    known.numberStandard = "09121234567";
    known.name = "SARA A";
    known.startedAt = 1'765'000'000'000;
    known.endedAt = known.startedAt + 8000;
    known.result = kestrune::calls::CallResult::Missed;
    known.update = 2;
    log.Store(known);
    kestrune::calls::Call unknown = known;
    unknown.id = "0190a0a0-0000-7000-8000-000000000002";
    unknown.number = unknown.numberStandard = "09359999999";
    unknown.name = "";
    unknown.startedAt += 60'000;
    unknown.endedAt = unknown.startedAt + 8000;
    log.Store(unknown);
    log.SetNote(known.id, "call back, after 5");
  }
  ASSERT_EQ(Kestrune("contacts import " + kFixtures + "/phone-export.vcf" + Db()).status, 0);
  const std::string sara = "سارا احمدی دفتر مرکزی تهران";

  const CliRun json = Kestrune("calls --json" + Db());
  ASSERT_EQ(json.lines.size(), 2u);
  EXPECT_TRUE(nlohmann::json::parse(json.lines[0])["contact"].is_null());
  const auto known = nlohmann::json::parse(json.lines[1]);
  EXPECT_EQ(known["contact"]["name"], sara);
  EXPECT_EQ(known["contact"]["label"], "mobile");
  EXPECT_EQ(known["name"], "SARA A");
  EXPECT_EQ(known["note"], "call back, after 5");

  const CliRun text = Kestrune("calls" + Db());
  ASSERT_EQ(text.lines.size(), 2u);
  EXPECT_NE(text.lines[1].find("  " + sara + "  09121234567  \"SARA A\""), std::string::npos)
      << text.lines[1];
  EXPECT_TRUE(text.lines[1].ends_with("  note: call back, after 5")) << text.lines[1];

  // The columns after the first ones: the contact, the note, the start in local time and its zone,
  // the far party's key, and the line's name and department (none: calls reads no service config).
  const CliRun csv = Kestrune("TZ=Asia/Tehran " KESTRUNE_CLI_PATH " calls --csv" + Db(), false);
  ASSERT_EQ(csv.lines.size(), 3u);
  EXPECT_TRUE(csv.lines[0].ends_with(",update,contact,note,started_at_local,time_zone,party_key,line_label,department\r")) << csv.lines[0];
  EXPECT_TRUE(csv.lines[2].ends_with(",2," + sara + ",\"call back, after 5\",2025-12-06T09:16:40.000+03:30,UTC+03:30,'+989121234567,,\r"))
      << csv.lines[2];
  EXPECT_TRUE(csv.lines[1].ends_with(",2,,,2025-12-06T09:17:40.000+03:30,UTC+03:30,'+989359999999,,\r")) << csv.lines[1];
}

// The reading commands need no write access: on a read-only mount (as for a
// log the user may only read) they list the phone book and name the calls,
// and a log without a phone book lists none, without a complaint.
TEST_F(ContactsCliTest, ALogThatCannotBeWrittenListsItsContactsAndNamesItsCalls) {
  const std::string folder = File("mount");
  kestrune::calls::Tmpfs mount(folder, "size=8m");
  if (!mount.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  const std::string db = " --db " + folder + "/calls.db", bare = " --db " + folder + "/bare.db";
  {
    kestrune::calls::CallLog log(folder + "/calls.db");
    log.Store(kestrune::calls::MakeCall(kestrune::calls::kT0, 1, "09121234567",
                                        kestrune::calls::CallResult::Missed));
    kestrune::calls::CallLog bareLog(folder + "/bare.db");
  }
  ASSERT_EQ(Kestrune("contacts import " + kFixtures + "/phone-export.vcf" + db).status, 0);
  const std::map<std::string, std::vector<std::string>> book = Listed(folder + "/calls.db");
  ASSERT_TRUE(mount.RemountReadOnly());

  EXPECT_EQ(Listed(folder + "/calls.db"), book);
  const CliRun exported = Kestrune("contacts export" + db);
  EXPECT_EQ(exported.status, 0);
  EXPECT_EQ(std::count(exported.lines.begin(), exported.lines.end(), "BEGIN:VCARD\r"), long(book.size()));
  const CliRun calls = Kestrune("calls --json" + db);
  ASSERT_EQ(calls.lines.size(), 1u);  // the call, and no warning
  EXPECT_EQ(nlohmann::json::parse(calls.lines[0])["contact"]["name"], "سارا احمدی دفتر مرکزی تهران");
  const CliRun none = Kestrune("contacts list" + bare);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.lines, std::vector<std::string>{});
}

// monitor and simulate name the caller from the phone book of the call log
// they record to, the network's name beside it.
TEST_F(ContactsCliTest, LiveEventsAndCallsShowTheContactsNameFirst) {
  ASSERT_EQ(Kestrune("contacts add \"Office Sara\" work:021-1234567" + Db()).status, 0);
  const std::string scenario = std::string(KESTRUNE_TEST_SCENARIOS) + "/two-calls.txt";
  const struct {
    const char* what;
    std::string args;
    std::string shown;
  } cases[] = {
      {"event lines", "", "caller-id  Office Sara  0211234567 (11234567)  \"Sara Ahmadi\"  [virtual box]"},
      {"call lines", " --calls", "Office Sara  0211234567  \"Sara Ahmadi\""},
      {"calls as JSON", " --calls --json", R"("contact":{"id":1,"label":"work","name":"Office Sara"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CliRun run = Kestrune("simulate " + scenario + " --duration 3" + c.args + Db());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(),
                            [&](const std::string& line) { return line.find(c.shown) != std::string::npos; }))
        << testing::PrintToString(run.lines);
  }
}

TEST_F(ContactsCliTest, SearchesNumbersAndNamesAndListsTheMissedCallsStillToReturn) {
  {
    kestrune::calls::CallLog log(File("calls.db"));
    const auto store = [&](int n, const std::string& number, kestrune::calls::CallResult result) {
      kestrune::calls::Call c;
      c.id = "0190a0a0-0000-7000-8000-00000000000" + std::to_string(n);
      c.box = "box-1";
      c.line = 1;
      c.number = c.numberStandard = number;
      c.startedAt = 1'765'000'000'000 + n * 60'000;
      c.endedAt = c.startedAt + 8000;
      c.result = result;
      c.update = 2;
      if (result == kestrune::calls::CallResult::Outgoing) {
        c.direction = kestrune::calls::Direction::Out;
        c.dialled = number;
        c.number = c.numberStandard = "";
      }
      log.Store(c);
    };
    using kestrune::calls::CallResult;
    store(1, "09121234567", CallResult::Missed);
    store(2, "09359999999", CallResult::Missed);
    store(3, "09121234567", CallResult::Missed);
    store(4, "0935 999 9999", CallResult::Outgoing);  // the second caller called back
  }
  ASSERT_EQ(Kestrune("contacts import " + kFixtures + "/phone-export.vcf" + Db()).status, 0);

  const struct {
    std::string search;
    size_t lines;
  } cases[] = {{"0912", 2}, {"9999", 2}, {"احمدی", 2}, {"'ahmadi zzz'", 0}};
  for (const auto& [search, lines] : cases) {
    const CliRun run = Kestrune("calls --search " + search + Db());
    EXPECT_EQ(run.status, 0) << search;
    EXPECT_EQ(run.lines.size(), lines) << search;
  }
  const CliRun shortText = Kestrune("calls --search 09" + Db());
  EXPECT_NE(shortText.status, 0);
  ASSERT_FALSE(shortText.lines.empty());
  EXPECT_NE(shortText.lines[0].find("at least 3 digits"), std::string::npos) << shortText.lines[0];

  const CliRun text = Kestrune("calls --unreturned" + Db());
  ASSERT_EQ(text.lines.size(), 1u);
  EXPECT_NE(text.lines[0].find("سارا احمدی دفتر مرکزی تهران  09121234567  missed 2 times"),
            std::string::npos)
      << text.lines[0];
  const CliRun json = Kestrune("calls --unreturned --json" + Db());
  ASSERT_EQ(json.lines.size(), 1u);
  const auto caller = nlohmann::json::parse(json.lines[0]);
  EXPECT_EQ(caller["times"], 2);
  EXPECT_EQ(caller["last_call"]["id"], "0190a0a0-0000-7000-8000-000000000003");
  EXPECT_EQ(caller["contact"]["label"], "mobile");
  EXPECT_NE(Kestrune("calls --unreturned --search 0912" + Db()).status, 0);
}

// An imported file's text shown on a terminal obeys nothing: C1 controls that
// imports let through, and the C0 controls a log written before imports
// refused them may hold, are shown escaped in every line; an import refuses
// control bytes (quoted-printable =00, a NUL in a CSV cell), and an export
// writes stored text whole.
TEST_F(ContactsCliTest, ImportedTextReachesNoTerminalRawAndControlBytesAreRefused) {
  Write("hostile.vcf",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Evil \xC2\x9B" "2J Name\r\nTEL:09121112222\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE:Nul=00Name\r\n"
        "TEL:09121112223\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Short\r\nTEL:\xC2\x9B" "9m\r\nEND:VCARD\r\n");
  const CliRun vcf = Kestrune("contacts import " + File("hostile.vcf") + Db());
  EXPECT_EQ(vcf.status, 0);
  EXPECT_EQ(vcf.lines,
            (std::vector<std::string>{
                File("hostile.vcf") + ": 1 added, 0 merged (same number), 2 refused",
                "  refused card 2 (line 6): name: control characters are not allowed",
                "  refused card 3 (line 11): no usable number: number '\\u009b9m' has fewer than 3 digits"}));
  Write("nul.csv", std::string("name,number\nNul") + '\0' + "Cell,09121112224\nFine,09121112225\n");
  EXPECT_EQ(Kestrune("contacts import " + File("nul.csv") + Db()).lines,
            (std::vector<std::string>{File("nul.csv") + ": 1 added, 0 merged (same number), 1 refused",
                                      "  refused line 2: name: control characters are not allowed"}));
  {
    // As a log written before imports refused control characters holds them.
    kestrune::calls::sqlite::Database db(File("calls.db"), SQLITE_OPEN_READWRITE);
    db.Exec("UPDATE contacts SET organisation = 'Title' || char(27) || ']0;pwned' || char(7), "
            "note = 'cut' || char(0) || 'here' WHERE name = 'Fine'");
  }
  const CliRun list = Kestrune("contacts list" + Db());
  EXPECT_EQ(list.lines, (std::vector<std::string>{
                            "1  Evil \\u009b2J Name  other 09121112222",
                            "2  Fine  (Title\\x1b]0;pwned\\x07)  other 09121112225  -- cut\\x00here"}));
  for (const std::string format : {"", " --csv"}) {
    const CliRun exported = Kestrune("contacts export" + format + Db());
    EXPECT_EQ(exported.status, 0);
    const auto cut = std::find_if(exported.lines.begin(), exported.lines.end(), [](const std::string& l) {
      return l.find(std::string("cut\0here", 8)) != std::string::npos;
    });
    EXPECT_NE(cut, exported.lines.end()) << format;
    if (format.empty()) {
      EXPECT_EQ(exported.lines.back(), "END:VCARD\r");
    }
  }
}

int64_t SqlCount(const std::string& db, const std::string& sql) {
  kestrune::calls::sqlite::Database reader(db, SQLITE_OPEN_READONLY);
  sqlite3_busy_timeout(reader.Handle(), 5000);
  return reader.Int(sql);
}

// Starts `kestrune contacts import FILE --db DB` and stops it (SIGSTOP) once
// some of its cards are committed, not all (the log held before contacts
// already, all cards new ones), and between two of its transactions, with the
// log's write lock free; -1 when the import was never caught so.
pid_t StopImportMidway(const std::string& file, const std::string& db, int64_t before, int64_t cards) {
  const pid_t importer = fork();
  if (importer == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(KESTRUNE_CLI_PATH, "kestrune", "contacts", "import", file.c_str(), "--db", db.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  kestrune::calls::sqlite::Database probe(db, SQLITE_OPEN_READWRITE);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int64_t stored = before; stored <= before + cards && std::chrono::steady_clock::now() < deadline;) {
    stored = probe.Int("SELECT count(*) FROM contacts");
    if (stored > before && stored < before + cards) {
      kill(importer, SIGSTOP);
      // Stopped inside a transaction: let it go on to the next pause.
      if (sqlite3_exec(probe.Handle(), "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK)
        return importer;
      kill(importer, SIGCONT);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(importer, SIGKILL);
  waitpid(importer, nullptr, 0);
  return -1;
}

// An import commits its contacts in short transactions and shows them only at
// its end: caught between two of them, nothing of it is shown; another import
// meanwhile is refused as busy; killed, it leaves nothing shown, and the next
// import clears away what it wrote.
TEST_F(ContactsCliTest, AnImportKilledMidwayShowsNothingAndTheNextClearsItAway) {
  ASSERT_EQ(Kestrune("contacts add Keep 09350000000" + Db()).status, 0);
  std::string cards;
  for (int i = 0; i < 30000; ++i)
    cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Contact " + std::to_string(i) + "\r\nTEL:0912" +
             std::to_string(1000000 + i) + "\r\nEND:VCARD\r\n";
  Write("many.vcf", cards);
  const pid_t importer = StopImportMidway(File("many.vcf"), File("calls.db"), 1, 30000);
  ASSERT_GT(importer, 0) << "the import was committed whole, or never";
  const auto keepOnly = std::map<std::string, std::vector<std::string>>{{"Keep", {"09350000000"}}};
  EXPECT_EQ(Listed(File("calls.db")), keepOnly);
  Write("one.csv", "name,number\nSara,09121234567\n");
  const CliRun second = Kestrune("contacts import " + File("one.csv") + Db());
  EXPECT_EQ(second.status, 1);
  ASSERT_EQ(second.lines.size(), 1u);
  EXPECT_NE(second.lines[0].find("another import is running"), std::string::npos) << second.lines[0];

  kill(importer, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(importer, &status, 0), importer);
  EXPECT_EQ(Listed(File("calls.db")), keepOnly);
  EXPECT_EQ(Kestrune("contacts import " + File("one.csv") + Db()).lines.at(0),
            File("one.csv") + ": 1 added, 0 merged (same number), 0 refused");
  EXPECT_EQ(Listed(File("calls.db")).size(), 2u);
  EXPECT_EQ(SqlCount(File("calls.db"), "SELECT count(*) FROM contacts"), 2);
  EXPECT_EQ(SqlCount(File("calls.db"), "SELECT count(*) FROM contact_numbers"), 2);
  EXPECT_EQ(SqlCount(File("calls.db"), "SELECT count(*) FROM contact_imports"), 0);
}

// A contact removed while an import merges numbers into it takes them along:
// the import leaves no number of a contact that is gone.
TEST_F(ContactsCliTest, AContactRemovedWhileAnImportGivesItNumbersKeepsNoneOfThem) {
  ASSERT_EQ(Kestrune("contacts add Keep 09350000000" + Db()).status, 0);
  std::string cards = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Keep again\r\nTEL:09350000000\r\n"
                      "TEL:09350000001\r\nEND:VCARD\r\n";
  for (int i = 0; i < 30000; ++i)
    cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Contact " + std::to_string(i) + "\r\nTEL:0912" +
             std::to_string(1000000 + i) + "\r\nEND:VCARD\r\n";
  Write("many.vcf", cards);
  const pid_t importer = StopImportMidway(File("many.vcf"), File("calls.db"), 1, 30000);
  ASSERT_GT(importer, 0) << "the import was committed whole, or never";
  EXPECT_EQ(Kestrune("contacts remove 1" + Db()).status, 0);
  kill(importer, SIGCONT);
  int status = 0;
  ASSERT_EQ(waitpid(importer, &status, 0), importer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Listed(File("calls.db")).size(), 30000u);
  EXPECT_EQ(SqlCount(File("calls.db"),
                     "SELECT count(*) FROM contact_numbers WHERE contact_id NOT IN (SELECT id FROM contacts)"),
            0);
}

}  // namespace
