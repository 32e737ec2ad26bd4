// SPDX-License-Identifier: Apache-2.0
// Webhook deliveries to a fast receiver on loopback over one kept connection:
// call updates put in a webhook's outbox, timed until the receiver has
// acknowledged every one and the outbox is empty.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/LoopbackReceiver.h"
#include "calls/CallLog.h"
#include "service/webhook/WebhookDelivery.h"

namespace {

using namespace kestrune;

void BM_WebhookDeliveries(benchmark::State& state) {
  const int count = int(state.range(0));
  const auto folder = std::filesystem::temp_directory_path() / ("kestrune-webhook-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  bench::LoopbackReceiver receiver;
  webhook::WebhookSettings settings;
  settings.name = "bench";
  settings.url = "http://127.0.0.1:" + std::to_string(receiver.Port()) + "/hook";
  settings.secret = "a secret";
  // A call update's body as the API gives a call, some 600 bytes.
  const std::string body(600, 'x');
  long expected = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(folder / "calls.db");
    calls::CallLog log((folder / "calls.db").string());
    std::vector<calls::OutboxMessage> messages;
    for (int i = 0; i < count; ++i)
      messages.push_back({"0190f5a0-0000-7000-8000-000000000001:" + std::to_string(i + 1), body, 1, false, true,
                          settings.Sink()});
    log.OutboxAppend(messages);
    webhook::WebhookDelivery delivery(settings, log, "kestrune-bench", [](const std::string&) {});
    expected += count;
    state.ResumeTiming();
    delivery.Start();
    while (log.OutboxDepth(settings.Sink()) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.PauseTiming();
    delivery.Stop();
    state.ResumeTiming();
  }
  if (receiver.Requests() < expected) state.SkipWithError("the receiver did not get every update");
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WebhookDeliveries)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
