// SPDX-License-Identifier: Apache-2.0
#include "service/StreamHub.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "calls/CallJson.h"
#include "service/BoxJson.h"
#include "calls/EventFormat.h"

namespace kestrune::service {

std::string SseFrame(std::optional<std::int64_t> id, const std::string& event,
                     const nlohmann::json& data) {
  std::string frame;
  if (id) frame += "id: " + std::to_string(*id) + "\n";
  // One data line: the compact dump never holds a line break.
  frame += "event: " + event + "\ndata: " + calls::DumpJson(data) + "\n\n";
  return frame;
}

StreamHub::StreamHub(const calls::CallLog& log, std::int64_t startMs, StreamSettings settings,
                     ContactOf contactOf)
    : log_(log),
      settings_(settings),
      contactOf_(std::move(contactOf)),
      firstId_(startMs * 1000 + 1),
      runStartSeq_(log.LastSeq()),
      nextId_(firstId_) {}

std::optional<std::int64_t> StreamHub::ParseId(const std::string& text) const {
  std::int64_t id = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, id);
  if (text.empty() || ec != std::errc() || ptr != end || id < 0) return std::nullopt;
  return id;
}

StreamHub::Replay StreamHub::CallsMissedSince(const std::string& lastEventId) const {
  Replay replay = UnboundedReplay(lastEventId);
  // Per client: the oldest frames that fit.
  std::size_t bytes = 0, fit = 0;
  for (; fit < replay.frames.size(); ++fit) {
    if (bytes + replay.frames[fit]->size() > settings_.maxReplayBytes) break;
    bytes += replay.frames[fit]->size();
  }
  if (fit < replay.frames.size()) {
    replay.frames.resize(fit);
    replay.truncated = true;
  }
  if (replay.frames.empty()) return replay;
  // In total: what clients hold unsent.
  std::size_t held = replayBytes_->load();
  do {
    if (held + bytes > settings_.replayBudgetBytes) {
      replay.frames.clear();
      replay.truncated = true;
      return replay;
    }
  } while (!replayBytes_->compare_exchange_weak(held, held + bytes));
  replay.hold = std::shared_ptr<const void>(
      nullptr, [counter = replayBytes_, bytes](const void*) { counter->fetch_sub(bytes); });
  return replay;
}

StreamHub::Replay StreamHub::UnboundedReplay(const std::string& lastEventId) const {
  Replay replay;
  const auto id = ParseId(lastEventId);
  if (!id) return replay;
  std::int64_t sinceSeq = 0;
  {
    std::lock_guard lock(mutex_);
    if (*id >= nextId_) {
      // Not given yet: nothing tells what the client has seen.
      replay.truncated = true;
      return replay;
    }
    const std::int64_t windowFirst = window_.empty() ? nextId_ : window_.front().first;
    if (*id >= windowFirst - 1 && *id < nextId_) return replay;  // the window has it all
    if (*id >= firstId_ && *id < nextId_) {
      // This run, older than the window: from the last call frame the client saw.
      sinceSeq = runStartSeq_;
      auto after = std::upper_bound(
          callIndex_.begin(), callIndex_.end(), *id,
          [](std::int64_t value, const auto& entry) { return value < entry.first; });
      if (after != callIndex_.begin()) sinceSeq = std::prev(after)->second;
    }
  }
  if (*id < firstId_) {
    // An earlier run: every update stored since that run started (the id
    // tells when), so also those the client saw there; a call's id and update
    // number tell them apart.
    const auto first = log_.FirstSeqStoredSince(*id / 1000);
    if (!first) return replay;
    sinceSeq = *first - 1;
  }
  // An id this service never gave (above every id): everything the log has.
  const int limit = static_cast<int>(settings_.maxReplayCalls);
  auto changed = log_.ChangedSince(sinceSeq, limit + 1);
  replay.truncated = changed.size() > settings_.maxReplayCalls;
  if (replay.truncated) changed.resize(settings_.maxReplayCalls);
  // A replay holds many updates of the same few numbers: one lookup each.
  std::map<std::pair<std::string, std::string>, nlohmann::json> contacts;
  for (const auto& [seq, call] : changed) {
    auto data = calls::ToJson(call);
    if (contactOf_) {
      auto [known, added] = contacts.try_emplace({call.number, call.dialled});
      if (added) known->second = contactOf_(call);
      data["contact"] = known->second;
    }
    data["seq"] = seq;
    replay.frames.push_back(std::make_shared<const std::string>(SseFrame({}, "call", data)));
  }
  return replay;
}

std::vector<Frame> StreamHub::Subscribe(const std::shared_ptr<StreamSubscriber>& subscriber,
                                        const std::optional<std::string>& lastEventId) {
  std::vector<Frame> missed;
  std::lock_guard lock(mutex_);
  if (lastEventId) {
    const auto id = ParseId(*lastEventId).value_or(0);
    for (const auto& [frameId, frame] : window_)
      if (frameId > id) missed.push_back(frame);
  }
  if (stopped_) {
    subscriber->Finish();
    return missed;
  }
  subscribers_.insert(subscriber);
  return missed;
}

void StreamHub::Unsubscribe(const std::shared_ptr<StreamSubscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(subscriber);
}

void StreamHub::CountDropped() {
  std::lock_guard lock(mutex_);
  ++dropped_;
}

void StreamHub::KeepAlive() {
  static const Frame keepAlive = std::make_shared<const std::string>(": keep-alive\n\n");
  std::lock_guard lock(mutex_);
  for (const auto& subscriber : subscribers_) subscriber->Deliver(keepAlive);
}

Frame StreamHub::Snapshot(const nlohmann::json& state) const {
  if (!contactOf_ || !state.contains("lines"))
    return std::make_shared<const std::string>(SseFrame({}, "snapshot", state));
  nlohmann::json named = state;
  for (nlohmann::json& line : named["lines"])
    if (line.contains("call") && line["call"].is_object())
      line["call"]["contact"] = contactOf_(calls::CallFromJson(line["call"]));
  return std::make_shared<const std::string>(SseFrame({}, "snapshot", named));
}

nlohmann::json StreamHub::CallJson(const calls::Call& call) const {
  auto data = calls::ToJson(call);
  if (contactOf_) data["contact"] = contactOf_(call);
  return data;
}

void StreamHub::Broadcast(const std::string& event, const nlohmann::json& data,
                          std::optional<std::int64_t> logSeq) {
  std::lock_guard lock(mutex_);
  const std::int64_t id = nextId_++;
  auto frame = std::make_shared<const std::string>(SseFrame(id, event, data));
  window_.emplace_back(id, frame);
  if (window_.size() > settings_.window) window_.pop_front();
  if (logSeq) {
    callIndex_.emplace_back(id, *logSeq);
    if (callIndex_.size() > settings_.callIndex) callIndex_.pop_front();
  }
  for (const auto& subscriber : subscribers_) subscriber->Deliver(frame);
}

void StreamHub::OnCallUpdate(const calls::Call& call, std::optional<std::int64_t> logSeq) {
  auto data = CallJson(call);
  if (logSeq) data["seq"] = *logSeq;
  // Without a sequence number (the log keeps it pending) the previous call
  // frame's sequence still bounds what a resuming client must be sent.
  Broadcast("call", data, logSeq);
}

void StreamHub::OnEvent(const nlohmann::json& event) { Broadcast("event", event, {}); }

void StreamHub::OnBoxChange(const BoxInfo& box) { Broadcast("box", ToJson(box), {}); }

void StreamHub::OnLineState(const std::string& box, int line, const std::string& state,
                            const calls::Call* current) {
  Broadcast("line",
            {{"box", box}, {"line", line}, {"state", state},
             {"call", current ? CallJson(*current) : nlohmann::json()}},
            {});
}

void StreamHub::AddHealth(nlohmann::json& health) const {
  std::lock_guard lock(mutex_);
  health["stream"] = {{"clients", subscribers_.size()},
                      {"dropped_clients", dropped_},
                      {"replay_bytes_held", replayBytes_->load()},
                      {"last_id", nextId_ - 1}};
}

void StreamHub::Stop() {
  static const Frame bye = std::make_shared<const std::string>(
      SseFrame({}, "shutdown", {{"reason", "the service is stopping"}}));
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (const auto& subscriber : subscribers_) {
    subscriber->Deliver(bye);
    subscriber->Finish();
  }
  subscribers_.clear();
}

}  // namespace kestrune::service
