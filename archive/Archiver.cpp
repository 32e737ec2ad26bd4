// SPDX-License-Identifier: Apache-2.0
#include "archive/Archiver.h"

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "archive/CallUpdate.h"
#include "archive/PgStore.h"
#include "archive/Subscriber.h"
#include "service/mqtt/Backoff.h"

namespace kestrune::archive {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One line a second at most for each kind of trouble; the rest are counted in it.
class LogLimiter {
 public:
  explicit LogLimiter(const Archiver::Log& log) : log_(log) {}
  void Say(const std::string& text) {
    const auto now = Clock::now();
    if (now - last_ < std::chrono::seconds(1)) {
      ++held_;
      return;
    }
    log_(held_ > 0 ? text + " (and " + std::to_string(held_) + " more like it)" : text);
    held_ = 0;
    last_ = now;
  }

 private:
  const Archiver::Log& log_;
  Clock::time_point last_{};
  uint64_t held_ = 0;
};

struct Held {
  std::optional<CallUpdate> update;  // none: refused, acknowledged without a write
  int qos = 0;
  uint16_t packetId = 0;
  int64_t receivedMs = 0;  // SteadyMs
};

}  // namespace

Archiver::Archiver(ArchiveSettings settings, Log log) : settings_(std::move(settings)), log_(std::move(log)) {}

void Archiver::Run(const std::atomic<bool>& stop) {
  SubscriberOptions options;
  options.host = settings_.broker.url.host;
  options.port = settings_.broker.url.port;
  options.tls = settings_.broker.url.tls;
  options.caFile = settings_.broker.caFile;
  options.certFile = settings_.broker.certFile;
  options.keyFile = settings_.broker.keyFile;
  options.connect.clientId = settings_.clientId;
  options.connect.username = settings_.broker.username;
  options.connect.password = settings_.broker.password;
  options.connect.keepaliveSeconds = std::min(settings_.broker.keepalive, 30);
  options.connect.cleanSession = false;
  options.filter = settings_.Filter();
  Subscriber subscriber(options);
  PgStore store(settings_.dsn);
  // Back quickly after a broker restart: mosquitto 2.0.x does not restore shared
  // subscriptions from its persistence file, so what the sites publish before the
  // group subscribes again reaches no one.
  mqtt::Backoff brokerBackoff({250, 2000}), pgBackoff({200, 5000});
  LogLimiter brokerLog(log_), pgLog(log_), refusedLog(log_);
  auto nextConnect = Clock::now(), nextWrite = Clock::now();
  std::vector<ReceivedMessage> incoming;
  std::vector<Held> held;
  std::vector<CallUpdate> updates;
  std::vector<uint16_t> acks;
  log_("archiving " + options.filter + " from " + settings_.broker.url.Text() + " into " +
       RedactedDsn(settings_.dsn) + " as " + settings_.clientId);
  try {
    store.Open();  // the tables and views, before the first update
  } catch (const PgError& error) {
    pgLog.Say(std::string("PostgreSQL: ") + error.what() + "; trying again with the first updates");
  }

  // The messages at the front of `held` whose batch PostgreSQL is writing, and how
  // many updates that batch holds. PostgreSQL fills the tables while this thread
  // reads the next messages from the broker.
  size_t inFlight = 0, inFlightUpdates = 0;
  auto begun = Clock::now();

  auto pgFailed = [&](const PgError& error) {
    ++counters_.pgErrors;
    inFlight = 0;
    const int64_t delay = pgBackoff.NextDelayMs();
    nextWrite = Clock::now() + milliseconds(delay);
    std::string why = error.what();
    while (!why.empty() && why.back() == '\n') why.pop_back();
    pgLog.Say("PostgreSQL: " + why + "; holding " + std::to_string(held.size()) +
              " messages unacknowledged, trying again in " + std::to_string(delay) + " ms");
  };
  auto committed = [&] {
    pgBackoff.Reset();
    if (const uint64_t foreign = store.ForeignUpdates(); foreign > 0) {
      counters_.Refused(Refusal::ForeignCall, foreign);
      refusedLog.Say("refused " + std::to_string(foreign) +
                     " updates of calls another site published first (foreign_call); they are not archived");
    }
    counters_.commitSeconds.Observe(std::chrono::duration<double>(Clock::now() - begun).count());
    counters_.updatesWritten += inFlightUpdates - std::min<uint64_t>(store.ForeignUpdates(), inFlightUpdates);
    ++counters_.batches;
  };
  // PUBACKs for the first `count` held messages, in the order they came, as MQTT requires.
  auto acknowledge = [&](size_t count) {
    acks.clear();
    for (size_t i = 0; i < count; ++i)
      if (held[i].qos > 0) acks.push_back(held[i].packetId);
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count));
    try {
      subscriber.Acknowledge(acks);
    } catch (const std::runtime_error& error) {
      brokerLog.Say("lost the connection to " + settings_.broker.url.Text() + ": " + error.what());
    }
  };
  // Waits for the batch in flight, if any; true when it was committed.
  auto finishInFlight = [&] {
    if (!store.Busy()) return false;
    try {
      store.Finish();
      committed();
      return true;
    } catch (const PgError& error) {
      pgFailed(error);
      return false;
    }
  };

  while (!stop) {
    const auto now = Clock::now();
    if (!subscriber.Connected()) {
      counters_.brokerConnected = false;
      // What was held belongs to the lost connection: the broker sends it again,
      // committed or not, and the store's idempotence absorbs the repeat.
      finishInFlight();
      inFlight = 0;
      held.clear();
      if (now < nextConnect) {
        std::this_thread::sleep_for(std::min<Clock::duration>(nextConnect - now, milliseconds(200)));
        continue;
      }
      try {
        subscriber.Connect(milliseconds(5000));
        ++counters_.brokerConnects;
        counters_.brokerConnected = true;
        brokerBackoff.Reset();
        log_("connected to " + settings_.broker.url.Text());
      } catch (const std::runtime_error& error) {
        const int64_t delay = brokerBackoff.NextDelayMs();
        nextConnect = Clock::now() + milliseconds(delay);
        brokerLog.Say("cannot reach the broker at " + settings_.broker.url.Text() + ": " + error.what() +
                      "; trying again in " + std::to_string(delay) + " ms");
        continue;
      }
    }

    if (store.Busy()) {
      try {
        if (store.Poll()) {
          committed();
          const size_t count = inFlight;
          inFlight = 0;
          acknowledge(count);
        }
      } catch (const PgError& error) {
        pgFailed(error);
      }
    }
    if (!store.Busy() && !held.empty() && Clock::now() >= nextWrite) {
      // A batch: everything held, in order, at most batchMax updates.
      size_t take = 0;
      updates.clear();
      for (; take < held.size() && updates.size() < settings_.batchMax; ++take)
        if (held[take].update) updates.push_back(*held[take].update);
      if (updates.empty()) {
        acknowledge(take);  // refused messages only
      } else {
        begun = Clock::now();
        try {
          store.Begin(updates);
          inFlight = take;
          inFlightUpdates = updates.size();
        } catch (const PgError& error) {
          pgFailed(error);
        }
      }
    }

    counters_.heldMessages = held.size();
    counters_.oldestHeldSinceMs = held.empty() ? 0 : held.front().receivedMs;
    const bool ready = !store.Busy() && !held.empty() && Clock::now() >= nextWrite;
    try {
      // The store's socket only while a batch is in flight: an idle connection turns
      // readable when the server goes away, and would wake this loop without end.
      const int pgSocket = store.Busy() ? store.Socket() : -1;
      subscriber.Receive(incoming, ready ? milliseconds(0) : milliseconds(200), pgSocket);
    } catch (const std::runtime_error& error) {
      brokerLog.Say("lost the connection to " + settings_.broker.url.Text() + ": " + error.what());
      nextConnect = Clock::now() + milliseconds(brokerBackoff.NextDelayMs());
      continue;
    }
    const int64_t receivedMs = SteadyMs(Clock::now());
    for (ReceivedMessage& message : incoming) {
      auto read = ReadCallUpdate(settings_.root, message.topic, message.payload, message.oversized);
      Held entry{std::nullopt, message.qos, message.packetId, receivedMs};
      if (auto* update = std::get_if<CallUpdate>(&read)) {
        entry.update = std::move(*update);
      } else {
        counters_.Refused(std::get<Refusal>(read));
        refusedLog.Say(std::string("refused a message (") + RefusalName(std::get<Refusal>(read)) +
                       ") on a calls topic; it is not archived");
      }
      held.push_back(std::move(entry));
    }
    incoming.clear();
  }
  if (finishInFlight() && subscriber.Connected()) acknowledge(inFlight);
  subscriber.Close();
  counters_.brokerConnected = false;
}

}  // namespace kestrune::archive
