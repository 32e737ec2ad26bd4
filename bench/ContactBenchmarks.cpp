// SPDX-License-Identifier: Apache-2.0
// Contacts: a caller's number looked up among 100 000 contacts (what every
// call shown pays), and a phone book of 100 000 cards read and imported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "calls/CallLog.h"
#include "contacts/ContactStore.h"
#include "contacts/LiveCallerNames.h"
#include "contacts/VCardReader.h"

namespace kestrune::contacts {
namespace {

namespace fs = std::filesystem;
constexpr int kContacts = 100'000;

// Card i: a mobile number for every contact, a Tehran landline for every
// second; half the names Persian in quoted-printable, as Android writes them.
std::string Cards(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "BEGIN:VCARD\r\nVERSION:2.1\r\n";
    if (i % 2)
      text += "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D8=B3=D8=A7=D8=B1=D8=A7=20" +
              std::to_string(i) + "\r\n";
    else
      text += "FN:Contact " + std::to_string(i) + "\r\n";
    text += "TEL;CELL:0912" + std::to_string(1000000 + i) + "\r\n";
    if (i % 2 == 0) text += "TEL;WORK:021" + std::to_string(20000000 + i) + "\r\n";
    text += "END:VCARD\r\n";
  }
  return text;
}

// The name card i gives (FN above, the quoted-printable decoded).
std::string NameOf(int i) { return (i % 2 ? "سارا " : "Contact ") + std::to_string(i); }

std::vector<ParsedContact> Parsed(const std::string& text) {
  std::istringstream in(text);
  return ReadVCards(in).contacts;
}

// The phone book of kContacts built once and kept for later runs.
const std::string& BookPath() {
  static const std::string path = [] {
    const std::string dir = "/var/tmp/kestrune-bench-contacts";
    const std::string db = dir + "/calls.db";
    fs::create_directories(dir);
    { calls::CallLog log(db); }
    ContactStore store(db);
    if (store.Count() != size_t(kContacts)) {
      fs::remove_all(dir);
      fs::create_directories(dir);
      { calls::CallLog log(db); }
      ContactStore fresh(db);
      fresh.Import(Parsed(Cards(kContacts)));
    }
    return db;
  }();
  return path;
}

// 0: a mobile caller, found by E.164; 1: a landline as the line sends it
// without its area code, found by the standard form; 2: a number no contact
// has, in a phone book that holds every contact (a book that did not open
// would find none as fast). Each answer is checked: the contact's name, or none.
void BM_LookupContact(benchmark::State& state) {
  const ContactStore store(BookPath());
  if (store.Count() != size_t(kContacts)) {
    state.SkipWithError("the phone book does not hold every contact");
    return;
  }
  const char* kinds[] = {"0912", "2", "0935"};
  int i = 0;
  for (auto _ : state) {
    int n = (i++ * 7919) % kContacts;
    if (state.range(0) == 1) n &= ~1;  // only even cards have a landline
    const std::string number =
        state.range(0) == 1 ? "2" + std::to_string(20000000 + n).substr(1)
                            : std::string(kinds[state.range(0)]) + std::to_string(1000000 + n);
    const auto match = store.Lookup(number);
    const bool right = state.range(0) == 2 ? !match : match && match->name == NameOf(n);
    if (!right) {
      state.SkipWithError(("wrong contact for " + number).c_str());
      break;
    }
    benchmark::DoNotOptimize(match);
  }
}
BENCHMARK(BM_LookupContact)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// One call update as `kestrune serve` names it: its MQTT message, the stream's
// call frame, the MQTT publisher's line event, the terminal line and the line
// state each ask for the contact of the same update (one lookup, then the
// kept answer); every update is of a new call, so each reads the phone book.
// As in a real log, one call in ten is outgoing (named by the digits
// dialled) and one in thirteen withheld (no number: no name); the name each
// gets is checked, since a phone book that failed to open names no one, fast.
void BM_NameCallUpdate(benchmark::State& state) {
  bool warned = false;
  LiveCallerNames names(BookPath(), [&warned](const std::string&) { warned = true; });
  if (warned) {
    state.SkipWithError("the phone book did not open");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    const int n = (i * 7919) % kContacts;
    calls::Call call;
    call.id = "call-" + std::to_string(i);
    call.update = 1;
    const bool outgoing = i % 10 == 7, withheld = !outgoing && i % 13 == 5;
    if (outgoing) {
      call.direction = calls::Direction::Out;
      call.dialled = "0912" + std::to_string(1000000 + n);
    } else if (withheld) {
      call.absence = "private";
    } else {
      call.number = "0912" + std::to_string(1000000 + n);
    }
    ++i;
    nlohmann::json name;
    for (int part = 0; part < 5; ++part) name = names.Json(call);
    const bool right = withheld ? name.is_null() : name.is_object() && name["name"] == NameOf(n);
    if (!right) {
      state.SkipWithError(("wrong name for " + call.id).c_str());
      break;
    }
    benchmark::DoNotOptimize(name);
  }
}
BENCHMARK(BM_NameCallUpdate)->Unit(benchmark::kMicrosecond);

// Every card read, its Persian name decoded and its numbers kept.
void BM_ReadVCards(benchmark::State& state) {
  const std::string text = Cards(kContacts);
  for (auto _ : state) {
    const std::vector<ParsedContact> contacts = Parsed(text);
    bool right = contacts.size() == size_t(kContacts);
    for (int i : {0, 1, kContacts - 1})
      right = right && contacts[size_t(i)].name == NameOf(i) &&
              contacts[size_t(i)].numbers.size() == (i % 2 ? 1u : 2u);
    if (!right) {
      state.SkipWithError("the cards were not read as written");
      break;
    }
    benchmark::DoNotOptimize(contacts);
  }
  state.SetItemsProcessed(state.iterations() * kContacts);
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_ReadVCards)->Unit(benchmark::kMillisecond);

// Read and import into a new log, one transaction, on the disk.
void BM_ImportVCards(benchmark::State& state) {
  const std::string text = Cards(kContacts);
  const std::string dir = "/var/tmp/kestrune-bench-contacts-import";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    { calls::CallLog log(dir + "/calls.db"); }
    state.ResumeTiming();
    ContactStore store(dir + "/calls.db");
    const ImportReport report = store.Import(Parsed(text));
    if (report.added != kContacts) state.SkipWithError("not every contact was added");
  }
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_ImportVCards)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// While 100 000 cards are imported into the log (from another connection, as
// `kestrune contacts import` does beside `kestrune serve`), the service keeps
// storing call updates: the longest a store waits is what a ringing line
// waits on an import.
void BM_StoreCallsDuringImport(benchmark::State& state) {
  const std::vector<ParsedContact> cards = Parsed(Cards(kContacts));
  const std::string dir = "/var/tmp/kestrune-bench-contacts-busy";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    calls::CallLog log(dir + "/calls.db");
    ContactStore store(dir + "/calls.db");
    state.ResumeTiming();
    std::atomic<bool> importing = true;
    ImportReport report;
    std::thread importer([&] {
      report = store.Import(cards);
      importing = false;
    });
    double longest = 0;
    int stored = 0, kept = 0;
    for (int i = 0; importing; ++i) {
      calls::Call call;
      call.id = "0190a0a0-0000-7000-8000-" + std::to_string(100000000000 + i);
      call.box = "box-1";
      call.line = 1;
      call.number = call.numberStandard = "09121234567";
      call.startedAt = 1'765'000'000'000 + i;
      call.update = 1;
      const auto begun = std::chrono::steady_clock::now();
      const auto seq = log.Store(call);
      longest = std::max(longest, std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - begun).count());
      ++(seq ? stored : kept);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    importer.join();
    if (report.added != kContacts) state.SkipWithError("not every contact was added");
    if (stored == 0) state.SkipWithError("no call update was stored during the import");
    state.counters["longest_store_ms"] = longest;
    state.counters["updates_stored"] = stored;
    state.counters["updates_kept_in_memory"] = kept;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_StoreCallsDuringImport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrune::contacts
