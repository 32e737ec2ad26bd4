// SPDX-License-Identifier: Apache-2.0
// The library as a host loads it, with one virtual box: the idle worker, a
// command that gets no reply, and how soon an event reaches kst_wait_event.
// These run in real time and take about a minute together.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DllKestrune/ClassicExports.h"
#include "bench/ThreadStats.h"

namespace {

using Clock = std::chrono::steady_clock;

// The library's virtual box, plugged once for every benchmark here.
int Box() {
  static const int box = [] {
    kst_sim_enable();
    const int plugged = kst_sim_plug("bench-box");
    kst_event ev;
    kst_wait_event(&ev, 10000);  // its connect record
    return plugged;
  }();
  return box;
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * (values.size() - 1))];
}

std::int64_t ThreadCpuNs() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Every thread but the benchmark's own, over the window (seconds, argument).
void BM_IdleLibrary(benchmark::State& state) {
  Box();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto window = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    const auto before = kestrune::bench::OtherThreads();
    std::this_thread::sleep_for(window);
    const auto after = kestrune::bench::OtherThreads();
    const double seconds = static_cast<double>(window.count());
    state.counters["wakeups_per_s"] = static_cast<double>(after.switches - before.switches) / seconds;
    state.counters["cpu_pct_of_core"] =
        static_cast<double>(after.cpuNs - before.cpuNs) / (seconds * 1e9) * 100.0;
  }
}
BENCHMARK(BM_IdleLibrary)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// GetFirmware_Ver against a box that never answers: the caller's CPU time.
// The command must reach the box and the call give up with "Not Found" after
// its full wait, else the row measures something else.
void BM_CommandWaitTimeout(benchmark::State& state) {
  const int box = Box();
  kst_sim_set_reply(box, 1, nullptr, 0);
  for (auto _ : state) {
    kst_bstr text = nullptr;
    const std::size_t commandsBefore = kst_sim_commands(box, nullptr, 0);
    const std::int64_t cpuBefore = ThreadCpuNs();
    const auto start = Clock::now();
    GetFirmware_Ver(&text);
    const double waitMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.counters["caller_cpu_ms"] = static_cast<double>(ThreadCpuNs() - cpuBefore) / 1e6;
    state.counters["wait_ms"] = waitMs;
    const std::u16string got =
        text ? std::u16string(reinterpret_cast<const char16_t*>(text), kst_bstr_len(text)) : u"";
    kst_bstr_free(text);
    if (kst_sim_commands(box, nullptr, 0) <= commandsBefore) {
      state.SkipWithError("the command never reached the box");
    } else if (got != u"Not Found" || waitMs < 1000) {
      state.SkipWithError("the command did not time out");
    }
  }
  kst_sim_set_reply(box, 1, nullptr, 0);
}
BENCHMARK(BM_CommandWaitTimeout)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// From a report becoming available at the box to kst_wait_event returning the
// event. Each message is queued at a random point of the poll period; only
// that ring, on its line, ends the wait (anything queued before is drained).
void BM_EventLatency(benchmark::State& state) {
  const int box = Box();
  std::mt19937 random(7);
  std::uniform_int_distribution<int> offsetMs(0, 39);
  const unsigned char ring[] = {104, 4, 1, 1};
  std::vector<double> latencyMs;
  for (auto _ : state) {
    state.PauseTiming();
    kst_event stale;
    while (kst_wait_event(&stale, 0) == KST_OK) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs(random)));
    state.ResumeTiming();
    const auto start = Clock::now();
    if (kst_sim_queue_message(box, ring, sizeof ring) != KST_OK) {
      state.SkipWithError("the box refused the message");
      break;
    }
    kst_event ev;
    if (kst_wait_event(&ev, 5000) != KST_OK || ev.code != KST_EV_RING || ev.line != 1) {
      state.SkipWithError("the ring did not arrive");
      break;
    }
    latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (!latencyMs.empty()) {
    state.counters["p50_ms"] = Percentile(latencyMs, 0.50);
    state.counters["p99_ms"] = Percentile(latencyMs, 0.99);
  }
}
BENCHMARK(BM_EventLatency)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A classic getter reading the current event, a ring on line 4: what a host
// pays for each GetRing after GetNewAnswer.
void BM_GetRing(benchmark::State& state) {
  const int box = Box();
  const unsigned char ring[] = {104, 4, 1, 1};
  kst_sim_queue_message(box, ring, sizeof ring);
  kst_event ev;
  if (kst_wait_event(&ev, 5000) != KST_OK || ev.code != KST_EV_RING) {
    state.SkipWithError("no ring");
    return;
  }
  std::int16_t device = -1, line = -1, third = -1;
  for (auto _ : state) {
    GetRing(&device, &line, &third);
    benchmark::DoNotOptimize(line);
  }
  if (line != ev.line || device != ev.device)
    state.SkipWithError(("the getter read device " + std::to_string(device) + " line " + std::to_string(line) +
                         ", not the ring of device " + std::to_string(ev.device) + " line " + std::to_string(ev.line))
                            .c_str());
}
BENCHMARK(BM_GetRing);

}  // namespace
