// SPDX-License-Identifier: Apache-2.0
// Decoding and the event queue, on one core, without threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "Kestrune/device/DeviceLink.h"
#include "Kestrune/events/CallerDetails.h"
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

// MDMF caller ID (date, then parameters) with its checksum, on line 1.
Bytes Mdmf(const Bytes& parameters) {
  Bytes data{0x80, 0, 1, 8};
  for (char c : std::string_view("01021230")) data.push_back(c);
  data.insert(data.end(), parameters.begin(), parameters.end());
  data[1] = static_cast<std::uint8_t>(data.size() - 2);
  unsigned sum = 0;
  for (std::uint8_t b : data) sum += b;
  data.push_back(static_cast<std::uint8_t>(-sum));
  data.insert(data.begin(), 1);  // line
  return WithLength(108, data);
}

Bytes FskNumber() {
  Bytes number{2, 10};
  for (char c : std::string_view("0211234567")) number.push_back(c);
  return Mdmf(number);
}

// A withheld caller: no number, the reasons for number and name 'P'.
Bytes FskWithheld() { return Mdmf({4, 1, 'P', 8, 1, 'P'}); }

// What lines see in calls: rings, caller ID (FSK, DTMF, withheld), hook off
// and on, dialled digits, a disconnect; plus a command reply now and then.
std::vector<Bytes> RealisticMix() {
  const Bytes ring{104, 4, 1, 1};
  return {ring,
          ring,
          FskNumber(),
          ring,
          WithLength(107, {1, 10, 2, 1, 1, 2, 3, 4, 5, 6, 7, 15}),
          {103, 3, 1},
          WithLength(109, {1, 10, 9, 1, 2}),
          {102, 3, 1},
          ring,
          FskWithheld(),
          {100, 3, 1},
          {105, 3, 1},
          WithLength(186, {1, 1, 1, 1})};
}

// The events one pass of the mix queues, in order, and the replies it passes on.
constexpr std::uint8_t kMixEvents[] = {evRing,    evRing,          evCallerId, evRing,
                                       evCallerId, evHookOff,      evDialNumber, evHookOn,
                                       evRing,    evEncodedCaller, evMissedCall, evLineDisconnect};
constexpr std::size_t kMixReplies = 1;

// What one pass of the mix decodes to: the events in order, the FSK number
// and the withheld caller's reason; empty when right, else what went wrong.
std::string CheckMixDecodes(const std::vector<Bytes>& mix) {
  EventStore events;
  std::size_t replies = 0;
  MessageDecoder decoder(
      events, [&replies](int, const Bytes&) { ++replies; }, [](std::string_view) {});
  for (const Bytes& m : mix) decoder.DecodeDeviceMessage(1, m);
  if (replies != kMixReplies) return "the reply was not passed on";
  bool fskSeen = false;
  for (std::uint8_t code : kMixEvents) {
    const auto taken = events.WaitAndTake(std::chrono::milliseconds(0));
    if (!taken || taken->record.empty() || taken->record[0] != code)
      return "event " + std::to_string(code) + " missing or out of order";
    const std::string text(taken->record.begin(), taken->record.end());
    if (code == evCallerId && !std::exchange(fskSeen, true) &&
        text.find("0211234567") == std::string::npos)
      return "the FSK caller ID without its number";
    if (code == evEncodedCaller &&
        (!taken->details || taken->details->numberAbsence != AbsenceReason::kPrivate))
      return "a withheld caller ID without its reason";
  }
  if (events.QueuedEvents() != 0) return "more events than the mix holds";
  return "";
}

void BM_DecodeDeviceMessage(benchmark::State& state) {
  const std::vector<Bytes> mix = RealisticMix();
  if (const std::string wrong = CheckMixDecodes(mix); !wrong.empty()) {
    state.SkipWithError(wrong.c_str());
    return;
  }
  EventStore events;
  std::size_t replies = 0;
  MessageDecoder decoder(
      events, [&replies](int, const Bytes&) { ++replies; }, [](std::string_view) {});
  std::size_t next = 0, passes = 0;
  for (auto _ : state) {
    decoder.DecodeDeviceMessage(1, mix[next]);
    if (++next == mix.size()) {
      next = 0;
      ++passes;
      // Keeps the store below its cap so that every record is really queued.
      if (events.QueuedEvents() > 5000) {
        if (events.QueuedEvents() != passes * std::size(kMixEvents) ||
            replies != passes * kMixReplies) {
          state.SkipWithError("a message was not decoded");
          break;
        }
        events.Clear();
        passes = replies = 0;
      }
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
    std::size_t taken = 0;
    while (events.NextEventCode() != 0) ++taken;
    if (taken != kQueued) {
      state.SkipWithError("not every queued event was taken");
      break;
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
