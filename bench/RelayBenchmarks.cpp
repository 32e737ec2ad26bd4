// SPDX-License-Identifier: Apache-2.0
// The relay over loopback: one connection per event, as the sender makes
// them, and the listener's memory under a flood of junk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kestrune/relay/Relay.h"
#include "Kestrune/relay/RelayLineFramer.h"
#include "bench/ThreadStats.h"

namespace kestrune {
namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

struct Endpoint {
  EventStore events;
  Latin1CodePage latin1;
  Relay relay{events, latin1, [](std::string_view) {}};
  Endpoint() {
    relay.relayPort = 0;
    relay.StartListener();
  }
};

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * (values.size() - 1))];
}

void BM_RelayEventsOverLoopback(benchmark::State& state) {
  Endpoint receiver;
  Endpoint sender;
  sender.events.AppendEvent({evRing, 1, 2, 1});
  sender.events.NextEventCode();
  const std::uint16_t port = receiver.relay.ListeningPort();
  std::vector<double> latencyMs;
  for (auto _ : state) {
    const auto start = Clock::now();
    sender.relay.DeliverCurrentEvent("127.0.0.1", port);
    if (!receiver.events.WaitAndTake(std::chrono::seconds(5))) {
      state.SkipWithError("an event did not arrive");
      break;
    }
    latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  if (!latencyMs.empty()) {
    state.counters["p50_ms"] = Percentile(latencyMs, 0.50);
    state.counters["p99_ms"] = Percentile(latencyMs, 0.99);
  }
}
BENCHMARK(BM_RelayEventsOverLoopback)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Waits, with a deadline, until the relay has handed on at least `lines`.
bool HandedOn(const Relay& relay, std::uint64_t lines) {
  const auto giveUp = Clock::now() + std::chrono::seconds(60);
  while (relay.HandledLines() < lines && Clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return relay.HandledLines() >= lines;
}

// Thousands of connections with junk of every length up to past any line,
// then connections held open beyond the connection cap: the growth of the
// resident set from before the flood to its peak, held connections standing.
// Every connection must be made and its junk sent, and the relay must read
// it all: each connection that brought junk no longer than a line ends as a
// line handed on (one evicted to make room too; longer junk is dropped).
void BM_RelayFloodMemory(benchmark::State& state) {
  constexpr int kConnections = 3000;
  constexpr int kHeldOpen = 200;
  for (auto _ : state) {
    Endpoint receiver;
    const std::uint16_t port = receiver.relay.ListeningPort();
    const std::int64_t before = bench::ResidentKb();
    std::int64_t peak = before;
    asio::io_context context;
    int failed = 0;
    std::uint64_t withJunk = 0;  // connections whose junk makes a line
    for (int i = 0; i < kConnections; ++i) {
      tcp::socket socket(context);
      asio::error_code error;
      socket.connect({asio::ip::address_v4::loopback(), port}, error);
      const std::string junk((static_cast<std::size_t>(i) * 37) % 8192, static_cast<char>(i));
      if (!error) asio::write(socket, asio::buffer(junk), error);
      if (error) ++failed;
      if (!junk.empty() && junk.size() <= RelayLineFramer::kMaxLineBytes) ++withJunk;
      if (i % 100 == 0) peak = std::max(peak, bench::ResidentKb());
    }
    std::vector<std::unique_ptr<tcp::socket>> held;
    for (int i = 0; i < kHeldOpen; ++i) {
      auto socket = std::make_unique<tcp::socket>(context);
      asio::error_code error;
      socket->connect({asio::ip::address_v4::loopback(), port}, error);
      if (!error) asio::write(*socket, asio::buffer("12", 2), error);
      if (error) ++failed;
      held.push_back(std::move(socket));
    }
    peak = std::max(peak, bench::ResidentKb());
    state.counters["growth_MB"] = static_cast<double>(peak - before) / 1024.0;
    const bool read = HandedOn(receiver.relay, withJunk);
    state.counters["lines_handled"] = static_cast<double>(receiver.relay.HandledLines());
    if (failed) {
      state.SkipWithError((std::to_string(failed) + " connections failed").c_str());
    } else if (!read) {
      state.SkipWithError("the relay did not read every connection's junk");
    }
  }
}
BENCHMARK(BM_RelayFloodMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Well-formed lines of the longest record, from 250 addresses (127.0.0.x) so
// that no peer's rate holds them back, while nothing takes events or raw
// messages: the growth of the resident set, which the relay's budget of the
// queue and the raw log's byte bound keep small. Every connection must be
// made and every line handed on once, the queue full to its budget.
void BM_RelayWellFormedFloodMemory(benchmark::State& state) {
  constexpr int kConnections = 2000;
  constexpr int kLinesPerConnection = 20;
  std::string line = "\x06\x01" + std::string(RelayLineFramer::kMaxRecordBytes - 2, '7');
  line += "1234567\r\n";
  std::string lines;
  for (int i = 0; i < kLinesPerConnection; ++i) lines += line;
  for (auto _ : state) {
    Endpoint receiver;
    const std::uint16_t port = receiver.relay.ListeningPort();
    const std::int64_t before = bench::ResidentKb();
    std::int64_t peak = before;
    asio::io_context context;
    int failed = 0;
    for (int i = 0; i < kConnections; ++i) {
      tcp::socket socket(context);
      asio::error_code error;
      socket.open(tcp::v4(), error);
      if (!error)
        socket.bind({asio::ip::make_address_v4("127.0.0." + std::to_string(1 + i % 250)), 0}, error);
      if (!error) socket.connect({asio::ip::address_v4::loopback(), port}, error);
      if (!error) asio::write(socket, asio::buffer(lines), error);
      if (error) ++failed;
      if (i % 100 == 0) peak = std::max(peak, bench::ResidentKb());
    }
    const bool read = HandedOn(receiver.relay, std::uint64_t(kConnections) * kLinesPerConnection);
    peak = std::max(peak, bench::ResidentKb());
    state.counters["growth_MB"] = static_cast<double>(peak - before) / 1024.0;
    state.counters["lines_handled"] = static_cast<double>(receiver.relay.HandledLines());
    state.counters["queued"] = static_cast<double>(receiver.events.QueuedEvents());
    state.counters["raw_log_MB"] = static_cast<double>(receiver.events.LoggedBytes()) / 1048576.0;
    if (failed) {
      state.SkipWithError((std::to_string(failed) + " connections failed").c_str());
    } else if (!read || receiver.relay.HandledLines() != std::uint64_t(kConnections) * kLinesPerConnection) {
      state.SkipWithError("the relay did not hand on every line once");
    } else if (receiver.events.QueuedEvents() == 0) {
      state.SkipWithError("no line was queued");
    }
  }
}
BENCHMARK(BM_RelayWellFormedFloodMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune
