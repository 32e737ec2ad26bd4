// SPDX-License-Identifier: Apache-2.0
// Calls: folding events into calls, durable call-log writes, and the log's
// queries over a million calls with and without their indexes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "calls/CallLog.h"
#include "calls/CallParty.h"
#include "calls/CallRollupSchema.h"
#include "calls/CallStats.h"
#include "calls/CallTracker.h"
#include "calls/Uuid.h"

namespace kestrune::calls {
namespace {

namespace fs = std::filesystem;

LineEvent Event(int code, const std::string& box, int line, int value = 0) {
  LineEvent e;
  e.code = code;
  e.box = box;
  e.slot = 1;
  e.line = line;
  e.value = value;
  return e;
}

// A day's traffic on two boxes of two lines: answered, missed, withheld and
// outgoing calls interleaved across the four lines, callers named in Persian
// and in Latin letters.
constexpr int kTrafficCalls = 1000;
bool IsOutgoing(int call) { return call % 5 == 4; }
bool IsWithheld(int call) { return call % 7 == 3 && !IsOutgoing(call); }
bool IsMissed(int call) { return call % 3 == 0 && !IsOutgoing(call); }

std::vector<LineEvent> Traffic() {
  std::vector<LineEvent> events;
  for (int call = 0; call < kTrafficCalls; ++call) {
    const std::string box = call % 2 ? "usb-box-a" : "usb-box-b";
    const int line = 1 + (call / 2) % 2;
    if (IsOutgoing(call)) {
      events.push_back(Event(KST_EV_HOOK_OFF, box, line));
      LineEvent dial = Event(KST_EV_DIAL_NUMBER, box, line);
      dial.number = "02188881234";
      events.push_back(dial);
      events.push_back(Event(KST_EV_HOOK_ON, box, line));
      continue;
    }
    events.push_back(Event(KST_EV_RING, box, line, 1));
    if (IsWithheld(call)) {
      LineEvent withheld = Event(KST_EV_ENCODED_CALLER, box, line);
      withheld.numberAbsence = KST_ABSENT_PRIVATE;
      withheld.nameAbsence = call % 2 ? KST_ABSENT_PRIVATE : KST_ABSENT_NONE;  // boxes differ
      events.push_back(withheld);
    } else {
      LineEvent cid = Event(KST_EV_CALLER_ID, box, line);
      cid.number = "0912" + std::to_string(1000000 + call);
      cid.numberStandard = cid.number;
      cid.name = call % 2 ? "سارا احمدی" : "Sara Ahmadi";
      cid.checksum = KST_CHECKSUM_VALID;
      events.push_back(cid);
    }
    events.push_back(Event(KST_EV_RING, box, line, 2));
    if (IsMissed(call)) {
      events.push_back(Event(KST_EV_MISSED_CALL, box, line));
    } else {
      events.push_back(Event(KST_EV_HOOK_OFF, box, line));
      events.push_back(Event(KST_EV_HOOK_ON, box, line));
    }
  }
  return events;
}

// Whether a call's last update is what its events make: empty when it is.
std::string WrongFold(const Call& c, int call) {
  const CallResult want = IsOutgoing(call) ? CallResult::Outgoing
                          : IsMissed(call) ? CallResult::Missed
                                           : CallResult::Answered;
  if (c.result != want) return "a call ended " + std::string(ToText(c.result));
  if (IsOutgoing(call) && c.dialled != "02188881234") return "an outgoing call lost its digits";
  if (IsWithheld(call) && c.absence != "private") return "a withheld call not marked private";
  if (!IsOutgoing(call) && !IsWithheld(call) && c.number.empty()) return "a caller lost its number";
  return "";
}

void BM_FoldEvents(benchmark::State& state) {
  const std::vector<LineEvent> events = Traffic();
  CallTracker tracker(TrackerSettings{}, NewUuidV7);
  int64_t now = 1765584000000;
  for (auto _ : state) {
    // Calls end in the order they began: each ended update is the next call's.
    int ended = 0;
    std::string wrong;
    for (const LineEvent& e : events) {
      now += 500;
      for (const Call& c : tracker.OnEvent(e, now)) {
        if (!c.endedAt) continue;
        if (wrong.empty()) wrong = WrongFold(c, ended);
        ++ended;
      }
    }
    if (ended != kTrafficCalls) wrong = std::to_string(ended) + " calls ended";
    if (!wrong.empty()) {
      state.SkipWithError(wrong.c_str());
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * events.size()));
}
BENCHMARK(BM_FoldEvents);

Call SampleCall(int64_t startedAt, int i) {
  Call c;
  c.id = NewUuidV7(startedAt);
  c.box = i % 2 ? "usb-box-a" : "usb-box-b";
  c.slot = 1;
  c.line = 1 + i % 2;
  c.number = "0912" + std::to_string(1000000 + i % 100000);
  c.numberStandard = c.number;
  c.name = "Caller " + std::to_string(i % 1000);
  c.checksum = "valid";
  c.startedAt = startedAt;
  c.answeredAt = startedAt + 4000;
  c.endedAt = startedAt + 64000;
  c.rings = 2;
  c.result = i % 3 ? CallResult::Answered : CallResult::Missed;
  c.talkSeconds = 60;
  c.update = 4;
  return c;
}

// One update at a time, each committed and synced (synchronous=FULL) before
// Store returns, with an outbox message beside it as the MQTT bridge stores it.
// On the disk (0), and on /dev/shm (1), where a sync costs nothing: the log's
// own cost without the disk's.
void BM_StoreCallUpdates(benchmark::State& state) {
  const std::string dir =
      state.range(0) ? "/dev/shm/kestrune-bench-store" : "/var/tmp/kestrune-bench-store";
  state.SetLabel(state.range(0) ? "tmpfs" : "disk");
  fs::remove_all(dir);
  int i = 0;
  {
    CallLog log(dir + "/calls.db");
    Call c = SampleCall(1765584000000, 0);
    for (auto _ : state) {
      c.update = ++i;
      c.rings = i % 7;
      if (!log.Store(c, {{"kestrune/calls", std::string(400, 'j'), 1, false, true}}))
        state.SkipWithError("not stored");
    }
  }
  state.SetItemsProcessed(state.iterations());
  fs::remove_all(dir);
}
BENCHMARK(BM_StoreCallUpdates)->Arg(0)->Arg(1)->UseRealTime()->MinTime(3);

// 50 boxes ringing at once: 50 threads each storing a call's updates, every
// one durable before its Store returns. Free (0): updates that arrive during a
// commit share the next one (group commit). Serialised (1): the same threads
// take turns, so no update ever finds a commit in flight and each gets its
// own transaction and sync, as without group commit. On the disk, wall clock.
void BM_GroupCommit(benchmark::State& state) {
  constexpr int kBoxes = 50, kUpdatesPerBox = 24;
  const bool serial = state.range(0) != 0;
  state.SetLabel(serial ? "one transaction per update" : "group commit");
  const std::string dir = "/var/tmp/kestrune-bench-group";
  fs::remove_all(dir);
  {
    CallLog log(dir + "/calls.db");
    std::mutex turn;
    std::atomic<int> failed{0};
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      std::vector<std::thread> boxes;
      for (int b = 0; b < kBoxes; ++b) {
        boxes.emplace_back([&, b] {
          Call c = SampleCall(1765584000000 + b, b);
          c.id = NewUuidV7(1765584000000 + b);
          for (int u = 1; u <= kUpdatesPerBox; ++u) {
            c.update = u;
            c.rings = u;
            std::unique_lock one(turn, std::defer_lock);
            if (serial) one.lock();
            if (!log.Store(c, {{"kestrune/calls", std::string(400, 'j'), 1, false, true}})) ++failed;
          }
        });
      }
      for (auto& box : boxes) box.join();
      state.SetIterationTime(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (failed) state.SkipWithError("not stored");
  }
  state.SetItemsProcessed(state.iterations() * kBoxes * kUpdatesPerBox);
  fs::remove_all(dir);
}
BENCHMARK(BM_GroupCommit)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2);

// The file's size: 100000 calls of 4 updates each (every update kept, with
// the search indexes), per call (so MB per million calls); then after pruning
// the older half and VACUUM. Reported as counters; one pass.
void BM_LogSize(benchmark::State& state) {
  constexpr int kCalls = 100000;
  const std::string dir = "/var/tmp/kestrune-bench-size-" + std::to_string(getpid());
  for (auto _ : state) {
    fs::remove_all(dir);
    const std::string path = dir + "/calls.db";
    CallLog log(path);
    std::vector<Call> updates;
    for (int i = 0; i < kCalls; ++i) {
      Call c = SampleCall(1765584000000 + int64_t(i) * 60000, i);
      for (int u = 1; u <= 4; ++u) {
        c.update = u;
        updates.push_back(c);
      }
      if (updates.size() >= 40000) {
        log.Import(updates);
        updates.clear();
      }
    }
    log.Import(updates);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const double full = double(fs::file_size(path));
    log.Prune({std::nullopt, kCalls / 2}, false, 1765584000000);
    log.Vacuum();
    const double pruned = double(fs::file_size(path));
    state.counters["bytes_per_call"] = full / kCalls;
    state.counters["MB_after_prune_half_vacuum"] = pruned / 1e6;
    state.counters["MB_before_prune"] = full / 1e6;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_LogSize)->Iterations(1)->Unit(benchmark::kSecond);

// The floor under every durable write: one 4 KB block, rewritten in place and
// made durable with fdatasync, on the same file system as BM_StoreCallUpdates.
// The block is written and synced once before timing, so no iteration grows
// the file or changes its metadata: only the data write and its sync are timed.
void BM_DiskSyncFloor(benchmark::State& state) {
  const std::string path = "/var/tmp/kestrune-bench-sync";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string block(4096, 's');
  if (fd < 0 || ::pwrite(fd, block.data(), block.size(), 0) != ssize_t(block.size()) || fsync(fd) != 0)
    state.SkipWithError("cannot prepare the block");
  char fill = 0;
  for (auto _ : state) {
    block[0] = ++fill;  // a real change each time
    if (::pwrite(fd, block.data(), block.size(), 0) != ssize_t(block.size()) || fdatasync(fd) != 0)
      state.SkipWithError("write failed");
  }
  ::close(fd);
  ::unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiskSyncFloor)->UseRealTime()->MinTime(2);

constexpr int kMillion = 1000000;
constexpr int64_t kYearStart = 1735689600000;  // 2025-01-01T00:00Z
constexpr int64_t kDayMs = 86400000;

// A log of a million calls made by sample, and a copy of it with copySql run
// on it (an older schema, indexes dropped); built once and kept in folder
// between runs, and built again when the log there is not whole.
struct LogAndCopy {
  std::string log, copy;
};

LogAndCopy KeptMillionCalls(const std::string& folder, const std::string& copyName,
                            const std::function<Call(int)>& sample, const std::string& copySql) {
  LogAndCopy paths{folder + "/calls.db", folder + "/" + copyName};
  if (fs::exists(paths.log) && fs::exists(paths.copy) && CallLog(paths.log).LastSeq() == kMillion)
    return paths;
  fs::remove_all(folder);
  {
    CallLog log(paths.log);
    std::vector<Call> batch;
    for (int i = 0; i < kMillion; ++i) {
      batch.push_back(sample(i));
      if (batch.size() == 50000) {
        log.Import(batch);
        batch.clear();
      }
    }
  }
  fs::copy_file(paths.log, paths.copy);
  sqlite3* db = nullptr;
  sqlite3_open(paths.copy.c_str(), &db);
  sqlite3_exec(db, copySql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return paths;
}

Call YearSampleCall(int i) { return SampleCall(kYearStart + int64_t(i) * (365 * kDayMs / kMillion), i); }

// The statistics rollup's tables and triggers, dropped to make a copy of an
// older schema.
constexpr const char* kDropRollup =
    "DROP TRIGGER call_rollup_insert; DROP TRIGGER caller_totals_insert; "
    "DROP TRIGGER call_rollup_delete; DROP TRIGGER call_rollup_update; "
    "DROP TABLE call_rollup; DROP TABLE caller_totals; ";

// A year of calls, a million of them, over 100000 numbers, one folder per
// schema version, so that a build of another version neither migrates nor
// refuses it. The copy has its query indexes dropped.
const std::string& MillionCallLog(bool indexed) {
  static const LogAndCopy logs = KeptMillionCalls(
      "/var/tmp/kestrune-bench-1m-v" + std::to_string(CallLog::kSchemaVersion), "calls-noindex.db",
      YearSampleCall,
      "DROP INDEX calls_started; DROP INDEX calls_number; DROP INDEX calls_number_standard; VACUUM;");
  return indexed ? logs.log : logs.copy;
}

void RunQuery(benchmark::State& state, const CallQuery& query, size_t expected) {
  CallLog log(MillionCallLog(state.range(0) != 0));
  state.SetLabel(state.range(0) ? "indexed" : "no index");
  for (auto _ : state) {
    const CallPage page = log.Query(query);
    if (page.calls.size() != expected) state.SkipWithError("wrong number of calls");
    benchmark::DoNotOptimize(page);
  }
}

// `kestrune calls --number N`: the ten calls of one number.
void BM_QueryNumber(benchmark::State& state) {
  CallQuery q;
  q.number = "09121012345";
  RunQuery(state, q, 10);
}
BENCHMARK(BM_QueryNumber)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// `kestrune calls --since DAY --until DAY+1`: the newest 100 (the CLI's page)...
void BM_QueryDay(benchmark::State& state) {
  CallQuery q;
  q.since = kYearStart + 200 * kDayMs;
  q.until = *q.since + kDayMs;
  RunQuery(state, q, 100);
}
BENCHMARK(BM_QueryDay)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// ...and the whole day: 2739 calls.
void BM_QueryWholeDay(benchmark::State& state) {
  CallQuery q;
  q.since = kYearStart + 200 * kDayMs;
  q.until = *q.since + kDayMs;
  q.limit = 10000;
  RunQuery(state, q, 2739);
}
BENCHMARK(BM_QueryWholeDay)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A year of calls for the search, shaped as a real log: half the callers
// named in Persian, one call in ten an outgoing one (its digits dialled, no
// caller), one in thirteen withheld (no number, no name).
Call SearchSampleCall(int i) {
  Call c = YearSampleCall(i);
  if (i % 2) c.name = "سارا احمدی " + std::to_string(i % 1000);
  if (i % 10 == 7) {
    c.direction = Direction::Out;
    c.dialled = "+98" + std::to_string(9121000000LL + (i * 7) % 100000);
    c.number = c.numberStandard = c.name = "";
    c.result = CallResult::Outgoing;
  } else if (i % 13 == 5) {
    c.number = c.numberStandard = c.name = "";
    c.absence = "private";
  }
  return c;
}

// The same year of calls with the search index, in a folder of its own, and a
// copy as the schema before the index left it, which a reader searches by a
// plain LIKE scan over the numbers and names.
const std::string& SearchCallLog(bool indexed) {
  static const LogAndCopy logs = KeptMillionCalls(
      "/var/tmp/kestrune-bench-search-1m-v2", "calls-like.db", SearchSampleCall,
      std::string("DROP TRIGGER call_search_replace; DROP TRIGGER call_search_insert; "
                  "DROP TRIGGER call_search_update; DROP TRIGGER call_search_delete; "
                  "DROP TRIGGER call_notes_insert; DROP TRIGGER call_notes_update; "
                  "DROP TRIGGER call_notes_delete; DROP TABLE call_search; "
                  "DROP TABLE call_notes; DROP INDEX calls_box; DROP TABLE callbacks; "
                  "DROP TABLE call_returns; ") +
          kDropRollup + "PRAGMA user_version = 3; VACUUM;");
  return indexed ? logs.log : logs.copy;
}

std::string AsciiLower(std::string text) {
  for (char& ch : text)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return text;
}

// Whether the call holds the text: digits in one of its numbers, other text
// in its name or numbers (ASCII letters in any case).
bool Holds(const Call& c, const std::string& text) {
  const bool digits = text.find_first_not_of("0123456789") == std::string::npos;
  std::vector<std::string> fields{c.number, c.numberStandard, c.dialled};
  if (!digits) fields.push_back(AsciiLower(c.name));
  return std::any_of(fields.begin(), fields.end(), [&](const std::string& field) {
    return field.find(AsciiLower(text)) != std::string::npos;
  });
}

// `kestrune calls --search TEXT` / `?q=`: the newest 100 calls that hold the
// text, each checked to hold it. Arg 0: a 4-digit part (1 call in 100 has
// it), a part of a Latin name (about 1 in 170), the 4 digits every number
// starts with, or a part of a Persian name (about 1 in 200). Arg 1: through
// the index (1) or the LIKE scan (0). Single runs, repeated, for the p99.
void BM_SearchCalls(benchmark::State& state) {
  static const char* const terms[] = {"1012", "ller 12", "0912", "احمدی 12"};
  const std::string term = terms[state.range(0)];
  const CallLog log(SearchCallLog(state.range(1) != 0), CallLog::ReadOnly{});
  CallQuery q;
  q.search = ParseSearch(term);
  state.SetLabel(term + (state.range(1) ? ", index" : ", LIKE"));
  for (auto _ : state) {
    const CallPage page = log.Query(q);
    if (page.calls.size() != 100) {
      state.SkipWithError("not a full page");
      break;
    }
    if (!std::all_of(page.calls.begin(), page.calls.end(),
                     [&](const Call& c) { return Holds(c, term); })) {
      state.SkipWithError("a call without the text");
      break;
    }
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SearchCalls)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 0}})
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p99",
                        [](const std::vector<double>& runs) {
                          std::vector<double> sorted = runs;
                          std::sort(sorted.begin(), sorted.end());
                          return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
                        })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// A year of calls as an office sees them, for the list to call back: a third
// missed (not answered), one in ten an outgoing call to one of the callers, in
// the international form, so that numbers keep coming back onto the list and
// leaving it. Built once by the writer (schema 6, which keeps the list), with a
// copy as schema 5 left it, which a reader works out from every call.
Call CallbackSampleCall(int i) {
  Call c = YearSampleCall(i);
  if (i % 10 == 7) {
    c.direction = Direction::Out;
    c.dialled = "+98" + std::to_string(9121000000LL + (i * 7) % 100000);
    c.number = c.numberStandard = c.name = "";
    c.result = CallResult::Outgoing;
  } else if (c.result == CallResult::Missed) {
    c.answeredAt.reset();
    c.talkSeconds = 0;
  }
  return c;
}

const std::string& CallbackCallLog(bool kept) {
  static const LogAndCopy logs = KeptMillionCalls(
      "/var/tmp/kestrune-bench-callbacks-1m", "calls-schema5.db", CallbackSampleCall,
      std::string(kDropRollup) +
          "DROP TABLE callbacks; DROP TABLE call_returns; PRAGMA user_version = 5; VACUUM;");
  return kept ? logs.log : logs.copy;
}

// GET /api/v1/calls?unreturned=1 / `kestrune calls --unreturned`: the first
// page (100 numbers) on the API's own read-only connection, from the list the
// writer keeps (1) and worked out from every call as before (0).
void BM_Unreturned(benchmark::State& state) {
  const std::string& path = CallbackCallLog(state.range(0) != 0);
  state.SetLabel(state.range(0) ? "kept list" : "from every call");
  for (auto _ : state) {
    const auto callers = UnreturnedInLog(path, 100);
    if (callers.size() != 100) state.SkipWithError("not a full page");
    benchmark::DoNotOptimize(callers);
  }
}
BENCHMARK(BM_Unreturned)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Repetitions(10)
    ->ComputeStatistics("p99",
                        [](const std::vector<double>& runs) {
                          std::vector<double> sorted = runs;
                          std::sort(sorted.begin(), sorted.end());
                          return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
                        })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// GET /api/v1/stats for the whole year, by day, over the million calls: one
// read of every call. Single runs, repeated, so the report shows the p99.
void BM_StatsYear(benchmark::State& state) {
  StatsQuery query;
  query.since = kYearStart;
  query.until = kYearStart + 365 * kDayMs;
  query.bucket = StatsBucket::Day;
  query.utcOffsetMinutes = 210;
  const std::string& path = MillionCallLog(true);
  for (auto _ : state) {
    const StatsReport report = ComputeStats(path, query);
    if (report.counts.Total() != kMillion) state.SkipWithError("not every call counted");
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_StatsYear)
    ->Iterations(1)
    ->Repetitions(50)
    ->ComputeStatistics("p99",
                        [](const std::vector<double>& runs) {
                          std::vector<double> sorted = runs;
                          std::sort(sorted.begin(), sorted.end());
                          return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
                        })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// A year of calls as a real log has them: one in ten outgoing (to a caller, as
// dialled), one in ten withheld, the rest from mobiles and from landlines of
// three cities that share their last 8 digits.
Call MixedSampleCall(int i) {
  Call c = YearSampleCall(i);
  static const char* const kCities[] = {"021", "026", "031"};
  if (i % 10 == 3) {
    c.direction = Direction::Out;
    c.dialled = kCities[i % 3] + std::to_string(30000000 + (i * 7) % 20000);
    c.number = c.numberStandard = c.name = "";
    c.result = CallResult::Outgoing;
  } else if (i % 10 == 5) {
    c.number = c.numberStandard = c.name = "";
    c.absence = "private";
  } else if (i % 2) {
    c.number = kCities[(i / 2) % 3] + std::to_string(30000000 + i % 20000);
    c.numberStandard = c.number.substr(3);
  }
  return c;
}

// The mixed year, in a folder per schema version, and a copy as the schema
// before far parties' keys left it (the previous rollup, no keys), for the
// migration.
const LogAndCopy& MixedCallLog() {
  static const LogAndCopy logs = KeptMillionCalls(
      "/var/tmp/kestrune-bench-mixed-1m-v" + std::to_string(CallLog::kSchemaVersion),
      "calls-schema7.db", MixedSampleCall,
      std::string(kDropRollup) + "DROP INDEX calls_party; ALTER TABLE calls DROP COLUMN party_key; "
          "ALTER TABLE call_updates DROP COLUMN party_key; DROP TABLE log_settings; " +
          RollupMigration() + "; PRAGMA user_version = 7; VACUUM;");
  return logs;
}

// GET /api/v1/stats over the mixed year for ranges of every length: the year
// by day (0), a month by day (1), a week by hour (2), a day by hour (3), each
// with its top ten callers. Single runs, repeated, for the p99.
void BM_StatsRanges(benchmark::State& state) {
  static const char* const kNames[] = {"year by day", "month by day", "week by hour", "day by hour"};
  const int64_t lengths[] = {365 * kDayMs, 30 * kDayMs, 7 * kDayMs, kDayMs};
  StatsQuery query;
  query.since = kYearStart + (state.range(0) ? 120 * kDayMs : 0);
  query.until = query.since + lengths[state.range(0)];
  query.bucket = state.range(0) < 2 ? StatsBucket::Day : StatsBucket::Hour;
  query.utcOffsetMinutes = 210;
  state.SetLabel(kNames[state.range(0)]);
  const std::string& path = MixedCallLog().log;
  for (auto _ : state) {
    const StatsReport report = ComputeStats(path, query);
    if (report.topCallers.size() != 10) state.SkipWithError("not ten top callers");
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_StatsRanges)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p99",
                        [](const std::vector<double>& runs) {
                          std::vector<double> sorted = runs;
                          std::sort(sorted.begin(), sorted.end());
                          return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
                        })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The far party's key of each stored update, as the log and the service work
// it out, in Tehran's plan: the mixed year's calls in turn, a number never
// seen before each time (0, libphonenumber's parse every time), or a log's
// 1000 callers calling again (1).
void BM_PartyKeyPerUpdate(benchmark::State& state) {
  const numbers::PartyIdentity parties({"IR", "21"});
  const bool again = state.range(0) != 0;
  state.SetLabel(again ? "callers calling again" : "every number new");
  std::vector<Call> calls;
  for (int i = 0; i < 1000; ++i) calls.push_back(MixedSampleCall(i * 7919));
  size_t at = 0;
  int64_t fresh = 0;
  for (auto _ : state) {
    Call& c = calls[at];
    if (!again) {
      state.PauseTiming();
      (c.direction == Direction::Out ? c.dialled : c.number) = "0912" + std::to_string(2000000 + ++fresh);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(PartyKeyOf(c, parties));
    at = (at + 1) % calls.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PartyKeyPerUpdate)->Arg(0)->Arg(1);

// Opening a log of the schema before far parties' keys, a million calls and
// as many updates: every call and update keyed, the list to call back and the
// top callers' totals rebuilt on the keys, in one transaction. One pass on a
// fresh copy.
void BM_MigrateMillionCalls(benchmark::State& state) {
  const LogAndCopy& logs = MixedCallLog();
  const std::string copy = logs.copy + ".migrating";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(copy);
    fs::remove(copy + "-wal");
    fs::copy_file(logs.copy, copy);
    state.ResumeTiming();
    CallLog log(copy, CallLogOpening{{}, numbers::NumberingPlan{"IR", "21"}, {}});
    benchmark::DoNotOptimize(log.LastSeq());
  }
  fs::remove(copy);
  fs::remove(copy + "-wal");
  fs::remove(copy + ".lock");
}
BENCHMARK(BM_MigrateMillionCalls)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace kestrune::calls
