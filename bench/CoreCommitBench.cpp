// SPDX-License-Identifier: Apache-2.0
// Durable call updates a second through `kestrune serve`'s core: the real
// ServiceCore taking the library's events from 50 virtual boxes, folding them
// into calls and storing every update in a call log on the disk (/var/tmp,
// WAL + synchronous=FULL), each reported only once committed. One process,
// one run, each phase with a fresh log, first with group commit (the events
// waiting when the core wakes share one transaction), then with one
// transaction per update (commitBatch 1):
//
//   live    every box plays missed calls (three rings, then missed: four
//           updates a call) as fast as it sends, 7 bytes every 40 ms, so the
//           boxes offer some 1250 updates/s together; stored updates over the
//           time from the first report to the last.
//   backlog the same calls, with the core held until the boxes have sent
//           them all: how fast the core stores what has piled up (its
//           capacity, which the boxes' own rate hides in the live phase).
//   lone    one box ringing every 200 ms, each update alone: from the core
//           folding the event to the observer hearing it stored, against one
//           disk sync (a 4 KB block rewritten in place + fdatasync) and one
//           CallLog::Store on the same file system, also 200 ms apart (this
//           disk syncs faster back to back than after a pause).
//
//   core_commit_bench [CALLS_PER_BOX]   (default 10)
//
// Takes the library's load guard named by KESTRUNE_LOAD_GUARD when set.
#include <fcntl.h>
#include <kestrune/kestrune.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calls/CallLog.h"
#include "calls/Uuid.h"
#include "service/ServiceCore.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrune::calls::Call;
using kestrune::calls::CallLog;
using kestrune::service::CoreSettings;
using kestrune::service::ServiceCore;

namespace {

constexpr int kBoxes = 50;
constexpr int kUpdatesPerCall = 4;
// The core asks each new box for its firmware, some 100 ms a box through its
// reports; the calls start once every box is listed.
constexpr int kPlugWaitMs = 8000;
const std::string kFolder = "/var/tmp/kestrune-core-bench-" + std::to_string(::getpid());

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Counts the reported updates and times each from its fold (the core asks for
// its outbox messages then) to its report; can hold the core at its first fold.
class Watch : public kestrune::service::ServiceObserver {
 public:
  std::vector<kestrune::calls::OutboxMessage> OutboxFor(const Call&) override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_; });
    foldedAt_ = Clock::now();
    return {{"kestrune/calls", std::string(400, 'j'), 1, false, true}};
  }
  void OnCallUpdate(const Call&, std::optional<std::int64_t> seq) override {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (!seq) ++unstored_;
    if (reported_++ == 0) first_ = now;
    last_ = now;
    latencies_.push_back(Ms(now - foldedAt_));
  }

  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  Clock::time_point Release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
    return Clock::now();
  }
  int Reported() const {
    std::lock_guard lock(mutex_);
    return reported_;
  }
  int Unstored() const {
    std::lock_guard lock(mutex_);
    return unstored_;
  }
  Clock::time_point First() const {
    std::lock_guard lock(mutex_);
    return first_;
  }
  Clock::time_point Last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }
  std::vector<double> Latencies() const {
    std::lock_guard lock(mutex_);
    return latencies_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  int reported_ = 0, unstored_ = 0;
  Clock::time_point first_, last_, foldedAt_;
  std::vector<double> latencies_;
};

// Boxes named for the phase, each playing `calls` missed calls back to back,
// then pulled out; `lastsMs` is how long it plays.
struct Scenario {
  std::string text;
  int lastsMs = 0;
};
Scenario MakeScenario(const std::string& phase, int boxes, int calls, int betweenMs) {
  Scenario s;
  for (int b = 0; b < boxes; ++b)
    s.text += "plug b" + std::to_string(b) + " " + phase + "-" + std::to_string(b) + "\n";
  s.text += "wait " + std::to_string(kPlugWaitMs) + "ms\n";
  s.lastsMs = kPlugWaitMs;
  for (int c = 0; c < calls; ++c) {
    for (const char* step :
         {"ring b%d 1\n", "ring b%d 1 2\n", "ring b%d 1 3\n", "missed b%d 1\n"}) {
      for (int b = 0; b < boxes; ++b) {
        char line[64];
        std::snprintf(line, sizeof line, step, b);
        s.text += line;
      }
      if (betweenMs > 0) s.text += "wait " + std::to_string(betweenMs) + "ms\n";
      s.lastsMs += betweenMs;
    }
  }
  // Long enough for every box to have sent everything (7 bytes every 40 ms)
  // and for the core to have stored it even at 8 ms an update: a box pulled
  // out before its events are folded is no longer listed, and its calls would
  // go on under another name.
  const int tailMs = calls * kUpdatesPerCall * 40 + 2000 + boxes * calls * kUpdatesPerCall * 8;
  s.text += "wait " + std::to_string(tailMs) + "ms\n";
  s.lastsMs += tailMs;
  for (int b = 0; b < boxes; ++b) s.text += "unplug b" + std::to_string(b) + "\n";
  return s;
}

void Play(const std::string& text) {
  char error[256] = "";
  if (kst_sim_play(text.data(), text.size(), "bench", error, sizeof error) != KST_OK) {
    std::fprintf(stderr, "core_commit_bench: %s\n", error);
    std::exit(1);
  }
}

struct Result {
  int updates = 0, unstored = 0;
  double seconds = 0;
  std::uint64_t commits = 0;
  double commitMs = 0;  // mean time of a commit (its sync included)
  std::vector<double> latencies;
};

// Runs one phase on a fresh log; waits until `expected` updates are reported.
Result RunPhase(const std::string& name, std::size_t commitBatch, const Scenario& scenario,
                int boxesIn, int expected, bool holdFirst) {
  const std::string path = kFolder + "/" + name + ".db";
  CallLog log(path);
  CoreSettings settings;
  settings.virtualBoxes = true;
  settings.commitBatch = commitBatch;
  Watch watch;
  if (holdFirst) watch.Hold();
  ServiceCore core(log, settings);
  core.AddObserver(watch);
  core.Start();
  const auto playing = Clock::now();
  Play(scenario.text);
  const auto listed = [&] {
    int boxes = 0;
    for (const auto& box : core.Boxes()) boxes += box.lines > 0;
    return boxes;
  };
  while (listed() < boxesIn && Clock::now() < playing + std::chrono::milliseconds(kPlugWaitMs))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (listed() < boxesIn) std::fprintf(stderr, "core_commit_bench: boxes listed late\n");
  Clock::time_point start;
  if (holdFirst) {
    // Until every box has sent everything: the core then finds it all waiting.
    const int reports = expected / boxesIn;
    std::this_thread::sleep_until(playing +
                                  std::chrono::milliseconds(kPlugWaitMs + reports * 40 + 1500));
    start = watch.Release();
  }
  for (int quiet = 0; watch.Reported() < expected && quiet < 100; ++quiet) {
    const int before = watch.Reported();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (watch.Reported() != before) quiet = 0;
  }
  Result result;
  result.updates = watch.Reported();
  result.unstored = watch.Unstored();
  result.seconds = Ms(watch.Last() - (holdFirst ? start : watch.First())) / 1000;
  const auto commits = log.CommitLatency();
  result.commits = commits.count;
  result.commitMs = commits.count ? commits.sum * 1000 / double(commits.count) : 0;
  result.latencies = watch.Latencies();
  // The scenario pulls its boxes out when it ends, before the next one plugs its own.
  std::this_thread::sleep_until(playing + std::chrono::milliseconds(scenario.lastsMs + 500));
  core.Stop();
  return result;
}

void Print(const char* phase, const char* mode, const Result& r, int expected) {
  std::printf("%-8s %-27s %5d/%-5d updates %7.3f s %7.0f updates/s %5llu commits of %5.2f ms  %s\n",
              phase, mode, r.updates, expected, r.seconds,
              r.seconds > 0 ? r.updates / r.seconds : 0.0,
              static_cast<unsigned long long>(r.commits), r.commitMs,
              r.unstored ? "SOME NOT STORED" : "all stored");
}

double SyncFloorMs(int rounds) {
  const std::string path = kFolder + "/sync";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string block(4096, 's');
  std::vector<double> times;
  if (fd < 0 || ::pwrite(fd, block.data(), block.size(), 0) != ssize_t(block.size()) ||
      ::fsync(fd) != 0)
    return 0;
  for (int i = 0; i < rounds; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    block[0] = char(i);
    const auto begun = Clock::now();
    if (::pwrite(fd, block.data(), block.size(), 0) != ssize_t(block.size()) ||
        ::fdatasync(fd) != 0)
      break;
    times.push_back(Ms(Clock::now() - begun));
  }
  ::close(fd);
  return Median(times);
}

double LoneStoreMs(int rounds) {
  CallLog log(kFolder + "/store.db");
  Call call;
  call.id = kestrune::calls::NewUuidV7(1765584000000);
  call.box = "usb-box";
  call.line = 1;
  call.number = "09121234567";
  call.startedAt = 1765584000000;
  std::vector<double> times;
  for (int i = 1; i <= rounds; ++i) {
    call.update = i;
    call.rings = i;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto begun = Clock::now();
    log.Store(call, {{"kestrune/calls", std::string(400, 'j'), 1, false, true}});
    times.push_back(Ms(Clock::now() - begun));
  }
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int expected = kBoxes * calls * kUpdatesPerCall;
  setenv("KESTRUNE_LOAD_GUARD", "kestrune-core-bench", 0);  // the caller's name first
  fs::remove_all(kFolder);
  fs::create_directories(kFolder);
  if (kst_sim_enable() != KST_OK) {
    std::fprintf(stderr, "core_commit_bench: virtual boxes cannot be enabled\n");
    return 1;
  }
  std::printf("%d virtual boxes, %d missed calls each (%d updates), log in %s\n", kBoxes, calls,
              expected, kFolder.c_str());
  struct Mode {
    const char* name;
    std::size_t batch;
  };
  const Mode modes[] = {{"group commit", 256}, {"one transaction per update", 1}};
  int phase = 0;
  for (const Mode& mode : modes) {
    for (const bool backlog : {false, true}) {
      const std::string name = "p" + std::to_string(++phase);
      const Result r = RunPhase(name, mode.batch, MakeScenario(name, kBoxes, calls, 0), kBoxes,
                                expected, backlog);
      Print(backlog ? "backlog" : "live", mode.name, r, expected);
    }
  }

  const std::string name = "p" + std::to_string(++phase);
  const int rings = 30;
  const Result lone = RunPhase(name, 256, MakeScenario(name, 1, rings / kUpdatesPerCall, 200), 1,
                               rings / kUpdatesPerCall * kUpdatesPerCall, false);
  std::printf(
      "lone     update folded -> reported stored: median %.2f ms over %zu updates "
      "(%llu commits of %.2f ms)\n",
      Median(lone.latencies), lone.latencies.size(), static_cast<unsigned long long>(lone.commits),
      lone.commitMs);
  std::printf(
      "lone     CallLog::Store, one update: median %.2f ms; one disk sync (4 KB, fdatasync): "
      "median %.2f ms\n",
      LoneStoreMs(30), SyncFloorMs(30));
  fs::remove_all(kFolder);
  return 0;
}
