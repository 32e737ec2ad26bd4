// SPDX-License-Identifier: Apache-2.0
// Decoding and the event queue, on one core, without threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string_view>
#include <vector>

#include "Kestrune/device/DeviceLink.h"
#include "Kestrune/events/EventStore.h"
#include "Kestrune/events/MessageDecoder.h"
#include "Kestrune/platform/Clock.h"
#include "Kestrune/platform/sim/SimHidBackend.h"

namespace kestrune {
namespace {

Bytes WithLength(std::uint8_t code, Bytes payload) {
  payload.insert(payload.begin(), {code, static_cast<std::uint8_t>(payload.size() + 2)});
  return payload;
}

Bytes FskMdmf() {
  Bytes data{0x80, 22, 1, 8};
  for (char c : std::string_view("01021230")) data.push_back(c);
  data.insert(data.end(), {2, 10});
  for (char c : std::string_view("0211234567")) data.push_back(c);
  unsigned sum = 0;
  for (std::uint8_t b : data) sum += b;
  data.push_back(static_cast<std::uint8_t>(-sum));
  data.insert(data.begin(), 1);  // line
  return WithLength(108, data);
}

// What a line sees in a call: rings, caller ID (FSK or DTMF), hook off and on,
// a disconnect; plus a command reply now and then.
std::vector<Bytes> RealisticMix() {
  const Bytes ring{104, 4, 1, 1};
  return {ring,
          ring,
          FskMdmf(),
          ring,
          WithLength(107, {1, 10, 2, 1, 1, 2, 3, 4, 5, 6, 7, 15}),
          {103, 3, 1},
          WithLength(109, {1, 10, 9, 1, 2}),
          {102, 3, 1},
          {105, 3, 1},
          WithLength(186, {1, 1, 1, 1})};
}

void BM_DecodeDeviceMessage(benchmark::State& state) {
  EventStore events;
  MessageDecoder decoder(
      events, [](int, const Bytes&) {}, [](std::string_view) {});
  const std::vector<Bytes> mix = RealisticMix();
  std::size_t next = 0;
  for (auto _ : state) {
    decoder.DecodeDeviceMessage(1, mix[next]);
    if (++next == mix.size()) {
      next = 0;
      // Keeps the store below its cap so that every record is really queued.
      if (events.QueuedEvents() > 5000) events.Clear();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeDeviceMessage);

constexpr std::size_t kQueued = 10000;
const Bytes kRing{evRing, 1, 1, 1};

// 10000 queued events drained the way GetNewAnswer does.
void BM_DrainQueue(benchmark::State& state) {
  EventStore events;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < kQueued; ++i) events.AppendEvent(kRing);
    state.ResumeTiming();
    while (events.NextEventCode() != 0) {
    }
  }
  state.SetItemsProcessed(state.iterations() * kQueued);
}
BENCHMARK(BM_DrainQueue)->Unit(benchmark::kMicrosecond);

// The baseline: a plain array whose every entry moves down one place on each
// take.
void BM_DrainShiftingArrayBaseline(benchmark::State& state) {
  std::vector<Bytes> array(kQueued);
  for (auto _ : state) {
    state.PauseTiming();
    std::size_t count = kQueued;
    for (std::size_t i = 0; i < kQueued; ++i) array[i] = kRing;
    state.ResumeTiming();
    while (count > 0) {
      Bytes head = std::move(array[0]);
      for (std::size_t i = 1; i < count; ++i) array[i - 1] = std::move(array[i]);
      --count;
      benchmark::DoNotOptimize(head);
    }
  }
  state.SetItemsProcessed(state.iterations() * kQueued);
}
BENCHMARK(BM_DrainShiftingArrayBaseline)->Unit(benchmark::kMicrosecond);

// What the idle worker does on each wake-up: a poll pass over one virtual box
// with nothing to send, and (every fifth time) a discovery pass.
class IdleLink {
 public:
  IdleLink() {
    hid.Plug("bench");
    link.DiscoverDevices();
  }
  SimHidBackend hid;
  EventStore events;
  SteadyClock clock;
  std::atomic<std::int32_t> selected{1};
  DeviceLink link{hid, events, clock, selected, [](int, Bytes) {}, [](std::string_view) {}};
};

void BM_IdlePollPass(benchmark::State& state) {
  IdleLink idle;
  for (auto _ : state) idle.link.PollDevices();
}
BENCHMARK(BM_IdlePollPass);

void BM_IdleDiscoveryPass(benchmark::State& state) {
  IdleLink idle;
  for (auto _ : state) idle.link.DiscoverDevices();
}
BENCHMARK(BM_IdleDiscoveryPass);

}  // namespace
}  // namespace kestrune
