// SPDX-License-Identifier: Apache-2.0
#include "service/mqtt/MqttPublisher.h"

#include <chrono>
#include <ctime>

#include "calls/CallJson.h"
#include "calls/EventFormat.h"

namespace kestrune::mqtt {
namespace {

using Clock = std::chrono::steady_clock;

// Outbox rows published and not yet acknowledged, at most.
constexpr size_t kWindow = 500;
// Raw events waiting in memory for the drain thread, at most (oldest dropped); fewer
// when outbox_max is smaller.
constexpr size_t kEventQueueMax = 10000;
constexpr size_t kLiveQueueMax = 1000;
constexpr int64_t kTrimEveryMs = 1000;
constexpr auto kStopFlushTime = std::chrono::seconds(2);


int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

// A payload as it may appear in a message on the terminal: printable, short.
std::string Excerpt(const std::string& payload) {
  std::string text;
  for (char c : payload.substr(0, 60))
    text += (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) ? c : '?';
  if (payload.size() > 60) text += "...";
  return text;
}

// The site's offset from UTC at that moment (the process's zone: TZ, else the
// system's), so that a reader far away can give the call its local day.
int64_t UtcOffsetMinutes(int64_t utcMs) {
  const time_t at = static_cast<time_t>(utcMs / 1000);
  tm local{};
  if (!localtime_r(&at, &local)) return 0;
  return local.tm_gmtoff / 60;
}

BrokerOptions LinkOptions(const MqttSettings& settings, const Topics& topics) {
  BrokerOptions options;
  options.url = settings.url;
  options.caFile = settings.caFile;
  options.certFile = settings.certFile;
  options.keyFile = settings.keyFile;
  options.username = settings.username;
  options.password = settings.password;
  options.clientId = settings.clientId;
  options.keepalive = settings.keepalive;
  options.will = BrokerMessage{topics.Status(), "offline", 1, true};
  // What an earlier run left retained: boxes and lines this run does not know.
  options.subscriptions.push_back(topics.AllBoxStatuses());
  options.subscriptions.push_back(topics.AllLineStates());
  if (!settings.discoveryPrefix.empty())
    options.subscriptions.push_back(settings.discoveryPrefix + "/status");
  options.reconnect = settings.reconnect;
  return options;
}

}  // namespace

MqttPublisher::MqttPublisher(MqttSettings settings, calls::CallLog& log, std::string version,
                             std::function<void(const std::string&)> say,
                             service::ContactOf contactOf)
    : settings_(std::move(settings)),
      contactOf_(std::move(contactOf)),
      topics_{settings_.prefix},
      discovery_{settings_.discoveryPrefix, settings_.site, topics_, std::move(version), settings_.lines},
      log_(log),
      say_(std::move(say)) {
  BrokerLink::Handlers handlers;
  handlers.connected = [this](uint64_t session) { OnConnected(session); };
  handlers.delivered = [this](uint64_t session, int mid) { OnDelivered(session, mid); };
  handlers.message = [this](const std::string& topic, const std::string& payload, bool retained) {
    OnMessage(topic, payload, retained);
  };
  handlers.statusChanged = [this](const BrokerStatus& status) { OnStatus(status); };
  link_ = std::make_unique<BrokerLink>(LinkOptions(settings_, topics_), std::move(handlers));
  std::lock_guard lock(mutex_);
  SetRetained(topics_.Status(), "online");
  SetDiscovery();
}

MqttPublisher::~MqttPublisher() { Stop(); }

void MqttPublisher::Start() {
  if (drainThread_.joinable()) return;
  drainThread_ = std::thread([this] { Drain(); });
  link_->Start();
}

void MqttPublisher::Stop() {
  if (!drainThread_.joinable()) return;
  // Give what is queued a short time to reach the broker.
  const auto deadline = Clock::now() + kStopFlushTime;
  {
    std::unique_lock lock(mutex_);
    flushing_ = true;
    outboxHint_ = true;
    wake_.notify_all();
  }
  while (Clock::now() < deadline) {
    {
      std::lock_guard lock(mutex_);
      if (session_ == 0) break;
      if (events_.empty() && acked_.empty() && inFlightRows_ == 0 && !outboxHint_ &&
          log_.OutboxDepth() == 0)
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  drainThread_.join();
  link_->Stop(BrokerMessage{topics_.Status(), "offline", 1, true});
}

std::vector<calls::OutboxMessage> CallUpdateOutbox(const MqttSettings& settings,
                                                   const calls::Call& call,
                                                   const service::ContactOf& contactOf,
                                                   const std::optional<std::string>& note) {
  nlohmann::json message = calls::ToJson(call);
  if (contactOf) message["contact"] = contactOf(call);
  if (note) message["note"] = *note;
  settings.lines.AddTo(message, call.box, call.line);
  message["utc_offset_minutes"] = UtcOffsetMinutes(call.startedAt);
  message["schema"] = kCallMessageSchema;
  return {calls::OutboxMessage{Topics{settings.prefix}.Calls(), calls::DumpJson(message), 1, false,
                               true}};
}

std::vector<calls::OutboxMessage> MqttPublisher::OutboxFor(const calls::Call& call) {
  return CallUpdateOutbox(settings_, call, contactOf_, log_.Note(call.id));
}

void MqttPublisher::OnCallUpdate(const calls::Call& call, std::optional<int64_t>) {
  const std::optional<nlohmann::json> contact =
      contactOf_ ? std::optional(contactOf_(call)) : std::nullopt;
  std::lock_guard lock(mutex_);
  outboxHint_ = true;
  trimDue_ = true;

  const auto previous = openCalls_.find(call.id);
  const calls::Call* before = previous == openCalls_.end() ? nullptr : &previous->second;
  if (const auto type = LineEventType(call, before)) {
    nlohmann::json event = {{"event_type", *type},
                            {"call_id", call.id},
                            {"update", call.update},
                            {"number", call.number},
                            {"name", call.name},
                            {"direction", std::string(calls::ToText(call.direction))},
                            {"result", std::string(calls::ToText(call.result))},
                            {"rings", call.rings},
                            {"talk_seconds", call.talkSeconds}};
    if (contact) event["contact"] = *contact;
    // Live only: an automation must not fire for a ring long gone.
    if (session_ != 0 && live_.size() < kLiveQueueMax) live_.push_back(BrokerMessage{topics_.LineEvent(call.box, call.line), calls::DumpJson(event), 0, false});
  }
  if (call.Open())
    openCalls_[call.id] = call;
  else
    openCalls_.erase(call.id);

  if (auto next = NextLastCall(lastCall_, call, contact)) {
    lastCall_ = std::move(*next);
    SetRetained(topics_.LastCall(), calls::DumpJson(lastCall_));
  }
  wake_.notify_all();
}

void MqttPublisher::OnEvent(const nlohmann::json& event) {
  std::lock_guard lock(mutex_);
  if (events_.size() >= std::min(kEventQueueMax, settings_.outboxMax)) {
    events_.pop_front();
    ++droppedEvents_;
  }
  events_.push_back(event);
  wake_.notify_all();
}

void MqttPublisher::OnBoxChange(const service::BoxInfo& info) {
  BoxRecord box{info.identity, info.firmware, info.slot,       info.deviceNumber,
                info.lines,    info.connectedSince, info.virtualBox, info.connected};
  std::lock_guard lock(mutex_);
  boxes_[info.identity] = box;
  SetRetained(topics_.BoxStatus(info.identity), calls::DumpJson(BoxStatusPayload(box)));
  SetDiscovery();
  // Every line discovery announces has a state from the start: idle until the core
  // says otherwise (it reports a line only once something happens on it).
  for (int line = 1; line <= box.lines; ++line) {
    const std::string topic = topics_.LineState(box.identity, line);
    if (!retained_.contains(topic))
      SetRetained(topic,
                  calls::DumpJson(NamedLineState(box.identity, line, "idle", nullptr, std::nullopt)));
  }
  wake_.notify_all();
}

void MqttPublisher::OnLineState(const std::string& box, int line, const std::string& state,
                                const calls::Call* current) {
  const std::optional<nlohmann::json> contact =
      contactOf_ && current ? std::optional(contactOf_(*current)) : std::nullopt;
  std::lock_guard lock(mutex_);
  SetRetained(topics_.LineState(box, line),
              calls::DumpJson(NamedLineState(box, line, state, current, contact)));
  wake_.notify_all();
}

nlohmann::json MqttPublisher::NamedLineState(const std::string& box, int line,
                                             const std::string& state, const calls::Call* current,
                                             const std::optional<nlohmann::json>& contact) const {
  nlohmann::json payload = LineStatePayload(box, line, state, current);
  if (contactOf_) payload["contact"] = contact.value_or(nullptr);
  return payload;
}

void MqttPublisher::AddHealth(nlohmann::json& health) const {
  const BrokerStatus status = link_->Status();
  nlohmann::json mqtt = {{"broker", settings_.url.Text()},
                         {"state", BrokerStateName(status.state)},
                         {"detail", status.detail},
                         {"connections", status.connections},
                         {"prefix", settings_.prefix},
                         {"outbox_depth", log_.OutboxDepth()},
                         {"outbox_max", settings_.outboxMax}};
  {
    std::lock_guard lock(mutex_);
    mqtt["in_flight"] = inFlightRows_;
    mqtt["events_waiting"] = events_.size() + eventsBeingStored_;
    mqtt["dropped_events"] = droppedEvents_;
    mqtt["last_problem"] = lastProblem_.empty() ? nlohmann::json(nullptr) : nlohmann::json(lastProblem_);
  }
  health["mqtt"] = std::move(mqtt);
}

void MqttPublisher::SetRetained(const std::string& topic, std::string payload) {
  const auto [current, added] = retained_.try_emplace(topic, payload);
  if (!added && current->second == payload) return;
  current->second = std::move(payload);
  retainedDirty_.insert(topic);
}

void MqttPublisher::SetDiscovery() {
  if (settings_.discoveryPrefix.empty()) return;
  const DiscoveryMessage service = ServiceDiscovery(discovery_);
  SetRetained(service.topic, calls::DumpJson(service.payload));
  for (const auto& [identity, box] : boxes_) {
    const DiscoveryMessage message = BoxDiscovery(discovery_, box);
    SetRetained(message.topic, calls::DumpJson(message.payload));
  }
}

std::vector<BrokerMessage> MqttPublisher::TakeRetainedToSend() {
  std::vector<BrokerMessage> messages;
  // The service's status first: Home Assistant marks the entities available by it.
  if (retainedDirty_.erase(topics_.Status()))
    messages.push_back({topics_.Status(), retained_[topics_.Status()], 1, true});
  for (const std::string& topic : retainedDirty_)
    messages.push_back({topic, retained_[topic], 1, true});
  retainedDirty_.clear();
  return messages;
}

bool MqttPublisher::Track(const BrokerLink::Sent& sent, std::optional<int64_t> seq) {
  if (sent.session != session_) return false;
  if (earlyAcks_.erase(sent.mid)) {
    if (seq) acked_.push_back(*seq);
    return true;
  }
  inFlight_[sent.mid] = InFlight{seq};
  if (seq) ++inFlightRows_;
  return true;
}

void MqttPublisher::OnConnected(uint64_t session) {
  std::lock_guard lock(mutex_);
  session_ = session;
  inFlight_.clear();
  earlyAcks_.clear();
  inFlightRows_ = 0;
  lastSentSeq_ = 0;
  outboxHint_ = true;
  live_.clear();
  for (const auto& [topic, payload] : retained_) retainedDirty_.insert(topic);
  wake_.notify_all();
}

void MqttPublisher::OnDelivered(uint64_t session, int mid) {
  std::lock_guard lock(mutex_);
  if (session != session_) return;
  const auto found = inFlight_.find(mid);
  if (found == inFlight_.end()) {
    earlyAcks_.insert(mid);
    return;
  }
  if (found->second.seq) {
    acked_.push_back(*found->second.seq);
    --inFlightRows_;
    outboxHint_ = true;
  }
  inFlight_.erase(found);
  wake_.notify_all();
}

void MqttPublisher::OnMessage(const std::string& topic, const std::string& payload,
                              bool retained) {
  if (IsOwnStateTopic(topic)) {
    // Live copies are this service's own messages coming back.
    if (retained) CorrectLeftoverState(topic, payload);
    return;
  }
  if (!settings_.discoveryPrefix.empty() && topic == settings_.discoveryPrefix + "/status") {
    if (payload == "online") {
      std::lock_guard lock(mutex_);
      // Home Assistant (re)started: it needs the discovery messages again.
      for (const auto& [retainedTopic, retainedPayload] : retained_)
        if (retainedTopic.starts_with(settings_.discoveryPrefix + "/"))
          retainedDirty_.insert(retainedTopic);
      wake_.notify_all();
    } else if (payload != "offline") {
      Report("ignored a message on " + topic + " that is neither online nor offline: '" +
             Excerpt(payload) + "'");
    }
    return;
  }
  Report("ignored a message on " + topic + ", which is not a topic this service reads: '" +
         Excerpt(payload) + "'");
}

bool MqttPublisher::IsOwnStateTopic(const std::string& topic) const {
  const std::string boxes = settings_.prefix + "/box/";
  const std::string lines = settings_.prefix + "/line/";
  return (topic.starts_with(boxes) && topic.ends_with("/status")) ||
         (topic.starts_with(lines) && topic.ends_with("/state"));
}

// A box or line state on the broker that this run has not set was left by an
// earlier run (killed mid-call, or its box is gone): a box not seen since is not
// connected and its lines are idle. An unreadable one is cleared. The states this
// run knows are published on every connect and need nothing here.
void MqttPublisher::CorrectLeftoverState(const std::string& topic, const std::string& payload) {
  nlohmann::json state = nlohmann::json::parse(payload, nullptr, false);
  std::lock_guard lock(mutex_);
  if (retained_.contains(topic)) return;
  auto text = [&](const char* key) {
    return state.is_object() && state.contains(key) && state[key].is_string()
               ? state[key].get<std::string>()
               : std::string();
  };
  std::string corrected;
  if (const std::string identity = text("identity");
      !identity.empty() && topics_.BoxStatus(identity) == topic) {
    if (state.contains("connected") && state["connected"] == false) return;
    state["connected"] = false;
    corrected = calls::DumpJson(state);
  } else if (const std::string box = text("box"); !box.empty() && state.contains("line") &&
                                                  state["line"].is_number_integer()) {
    const int line = state["line"].get<int>();
    if (topics_.LineState(box, line) == topic) {
      const nlohmann::json idle = LineStatePayload(box, line, "idle", nullptr);
      if (state == idle) return;
      corrected = calls::DumpJson(idle);
    }
  }
  SetRetained(topic, corrected);  // an empty retained message clears the topic
  wake_.notify_all();
}

void MqttPublisher::OnStatus(const BrokerStatus& status) {
  std::string line;
  {
    std::lock_guard lock(mutex_);
    if (status.state != BrokerState::Connected) session_ = 0;
    if (status.state == BrokerState::Connected) {
      line = status.detail;
    } else if (status.state == BrokerState::Down && status.detail != lastSaid_) {
      line = status.detail + (status.detail == "stopped" ? "" : "; trying again with back-off");
      lastProblem_ = status.detail;
    }
    if (!line.empty()) lastSaid_ = status.state == BrokerState::Down ? status.detail : "";
  }
  if (!line.empty() && say_) say_("mqtt: " + line);
}

void MqttPublisher::Report(const std::string& problem) {
  std::string line = "mqtt: " + problem;
  {
    std::lock_guard lock(mutex_);
    lastProblem_ = problem;
    // A flood of stray messages must not flood the terminal: a line a second.
    const int64_t now = NowMs();
    if (now - lastReportMs_ < 1000) {
      ++unreported_;
      return;
    }
    if (unreported_ > 0) line += " (and " + std::to_string(unreported_) + " more problems since the last line)";
    unreported_ = 0;
    lastReportMs_ = now;
  }
  if (say_) say_(line);
}

void MqttPublisher::Drain() {
  std::unique_lock lock(mutex_);
  auto lastPeek = Clock::now();
  auto lastRetry = Clock::now();
  for (;;) {
    wake_.wait_for(lock, std::chrono::seconds(1), [&] {
      return stopping_ || (!events_.empty() && !holdEvents_) || !acked_.empty() ||
             (session_ != 0 && (!retainedDirty_.empty() || !live_.empty() ||
                                (outboxHint_ && inFlightRows_ < kWindow)));
    });
    // Updates the log kept in memory through a disk fault reach the outbox later.
    if (Clock::now() - lastPeek > std::chrono::seconds(1)) outboxHint_ = true;

    if (holdEvents_ && Clock::now() - lastRetry > std::chrono::seconds(1)) {
      lastRetry = Clock::now();
      lock.unlock();
      const bool writable = log_.RetryPending();
      const size_t pending = log_.PendingCount();
      lock.lock();
      holdEvents_ = !writable;
      // Call updates held by the log count against outbox_max too: raw events go first.
      const size_t room = settings_.outboxMax > pending ? settings_.outboxMax - pending : 0;
      while (events_.size() > room) {
        events_.pop_front();
        ++droppedEvents_;
      }
    }
    if (!events_.empty() && !holdEvents_) {
      std::vector<calls::OutboxMessage> batch;
      batch.reserve(events_.size());
      for (const nlohmann::json& event : events_)
        batch.push_back({topics_.Events(), calls::DumpJson(event), 0, false, false});
      events_.clear();
      eventsBeingStored_ = batch.size();
      lock.unlock();
      log_.OutboxAppend(batch);
      // The log keeps what the disk refuses in memory, a batch at a time; while it
      // cannot write, raw events wait in the bounded queue here instead.
      const bool held = log_.PendingCount() > 0;
      lock.lock();
      eventsBeingStored_ = 0;
      holdEvents_ = held;
      outboxHint_ = true;
      trimDue_ = true;
    }
    if (!acked_.empty()) {
      std::vector<int64_t> seqs;
      seqs.swap(acked_);
      lock.unlock();
      log_.OutboxRemove(seqs);
      lock.lock();
    }
    if (trimDue_ && NowMs() - lastTrimMs_ >= kTrimEveryMs) {
      trimDue_ = false;
      lastTrimMs_ = NowMs();
      lock.unlock();
      const size_t depthBefore = log_.OutboxDepth();
      const size_t dropped = log_.OutboxTrim(settings_.outboxMax);
      lock.lock();
      if (dropped > 0) {
        lock.unlock();
        Report("the outbox held " + std::to_string(depthBefore) + " messages, more than outbox_max " +
               std::to_string(settings_.outboxMax) + "; dropped the " + std::to_string(dropped) +
               " oldest");
        lock.lock();
      }
    }
    if (stopping_) break;
    if (session_ == 0) continue;

    const uint64_t session = session_;
    std::vector<BrokerMessage> immediate = TakeRetainedToSend();
    for (BrokerMessage& message : live_) immediate.push_back(std::move(message));
    live_.clear();
    for (const BrokerMessage& message : immediate) {
      lock.unlock();
      const auto sent = link_->Publish(message);
      lock.lock();
      if (!sent || !Track(*sent, std::nullopt)) break;  // all retained go again on connect
    }

    if (outboxHint_ && inFlightRows_ < kWindow && session_ == session) {
      outboxHint_ = false;
      lastPeek = Clock::now();
      const int limit = static_cast<int>(kWindow + acked_.size());
      lock.unlock();
      const std::vector<calls::OutboxRow> rows = log_.OutboxPeek(limit);
      lock.lock();
      size_t fresh = 0;
      for (const calls::OutboxRow& row : rows) {
        if (row.seq <= lastSentSeq_) continue;
        if (session_ != session || inFlightRows_ >= kWindow) {
          outboxHint_ = true;
          break;
        }
        const BrokerMessage message{row.message.topic, row.message.payload, row.message.qos,
                                    row.message.retain};
        lock.unlock();
        const auto sent = link_->Publish(message);
        lock.lock();
        if (!sent || !Track(*sent, row.seq)) break;
        lastSentSeq_ = row.seq;
        ++fresh;
      }
      if (rows.size() >= static_cast<size_t>(limit) && fresh > 0) outboxHint_ = true;
    }
  }
}

}  // namespace kestrune::mqtt
