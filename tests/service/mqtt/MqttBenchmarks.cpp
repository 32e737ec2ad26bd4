// SPDX-License-Identifier: Apache-2.0
// MQTT figures against a real local mosquitto (Google Benchmark, manual time):
//   BM_AcknowledgedCallUpdates  call updates drained from the outbox, published
//                               with QoS 1 and acknowledged, per second
//   BM_DrainAfterOutage         a 10 000-update outbox built while the broker was
//                               down: time from the broker's start to an empty outbox
//   BM_StoreAndPublish          the whole path per update: stored with its outbox
//                               row in one transaction (the call log syncs to disk on
//                               every commit), published, acknowledged; each
//                               iteration ends when the broker's acknowledgement
//                               has removed the row
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "calls/CallJson.h"
#include "tests/service/mqtt/Calls.h"
#include "tests/service/mqtt/Publishers.h"
#include "tests/service/mqtt/TestBroker.h"

namespace kestrune::mqtt::test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<calls::OutboxMessage> CallMessages(const std::string& site, int count) {
  std::vector<calls::OutboxMessage> messages;
  for (const calls::Call& call : CallUpdates(count / 4, 4))
    messages.push_back({"kestrune/" + site + "/calls", calls::ToJson(call).dump(), 1, false, true});
  return messages;
}

bool WaitEmpty(const PublisherUnderTest& site, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (site.Depth() != 0) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

void BM_AcknowledgedCallUpdates(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  TestBroker broker;
  broker.Start();
  TempDir dir;
  PublisherUnderTest site(TestSettings(broker.Url(), "bench"), dir.File("c.db"));
  while (site.Health()["mqtt"]["state"] != "connected") std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto messages = CallMessages("bench", count);
  for (auto _ : state) {
    site.log->OutboxAppend(messages);
    const auto start = Clock::now();
    site.publisher->OnCallUpdate(CallUpdates(1, 1)[0], std::nullopt);  // wakes the drain
    if (!WaitEmpty(site, std::chrono::seconds(120))) state.SkipWithError("outbox not drained");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["updates/s"] =
      benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AcknowledgedCallUpdates)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DrainAfterOutage(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TestBroker broker;
    TempDir dir;
    PublisherUnderTest site(TestSettings(broker.Url(), "bench"), dir.File("c.db"));
    site.log->OutboxAppend(CallMessages("bench", count));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // attempts fail meanwhile
    const auto start = Clock::now();
    broker.Start();
    if (!WaitEmpty(site, std::chrono::seconds(120))) state.SkipWithError("outbox not drained");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["connections"] = site.Health()["mqtt"]["connections"].get<double>();
  }
  state.counters["updates/s"] =
      benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrainAfterOutage)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StoreAndPublish(benchmark::State& state) {
  TestBroker broker;
  broker.Start();
  TempDir dir;
  PublisherUnderTest site(TestSettings(broker.Url(), "bench"), dir.File("c.db"));
  const auto updates = CallUpdates(500, 4);
  size_t next = 0;
  while (site.Health()["mqtt"]["state"] != "connected") std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (auto _ : state) {
    Store(*site.log, *site.publisher, updates[next++ % updates.size()]);
    if (!WaitEmpty(site, std::chrono::seconds(60))) state.SkipWithError("not acknowledged");
  }
  state.counters["updates/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StoreAndPublish)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace
}  // namespace kestrune::mqtt::test

BENCHMARK_MAIN();
