// SPDX-License-Identifier: Apache-2.0
#include "service/StreamHub.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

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
  // The log sequence of the last call frame before the window: the window
  // gives what follows it.
  std::int64_t untilSeq = runStartSeq_;
  {
    std::lock_guard lock(mutex_);
    if (*id >= nextId_) {
      // Not given yet: nothing tells what the client has seen.
      replay.truncated = replay.unknownId = true;
      return replay;
    }
    const std::int64_t windowFirst = window_.empty() ? nextId_ : window_.front().first;
    if (*id >= windowFirst - 1) return replay;  // the window has it all
    const auto beforeWindow = std::lower_bound(
        callIndex_.begin(), callIndex_.end(), windowFirst,
        [](const auto& entry, std::int64_t value) { return entry.first < value; });
    if (beforeWindow != callIndex_.begin()) untilSeq = std::prev(beforeWindow)->second;
    if (*id >= firstId_) {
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
    // number tell them apart. A run stores its first update soon after it
    // starts: a start long before the log's first update names no run.
    constexpr std::int64_t kFirstUpdateWithinMs = 30LL * 24 * 3600 * 1000;
    const std::int64_t startMs = *id / 1000;
    const auto logFirst = log_.FirstSeqStoredSince(0);
    if (!logFirst || log_.FirstSeqStoredSince(startMs + kFirstUpdateWithinMs) == logFirst) {
      replay.truncated = replay.unknownId = true;
      return replay;
    }
    const auto first = log_.FirstSeqStoredSince(startMs);
    if (!first) return replay;  // nothing stored since
    sinceSeq = *first - 1;
  }
  if (untilSeq <= sinceSeq) return replay;
  const int limit = static_cast<int>(settings_.maxReplayCalls);
  auto changed = log_.ChangedSince(sinceSeq, limit + 1);
  const auto end = std::find_if(changed.begin(), changed.end(),
                                [&](const auto& entry) { return entry.first > untilSeq; });
  replay.truncated = end == changed.end() && changed.size() > settings_.maxReplayCalls;
  changed.erase(end, changed.end());
  if (changed.size() > settings_.maxReplayCalls) changed.resize(settings_.maxReplayCalls);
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
    // The pass's frames not handed out yet come with its batch.
    const std::int64_t until = batchFrames_ > 0 ? batchFirstId_ : nextId_;
    for (const auto& [frameId, frame] : window_)
      if (frameId > id && frameId < until) missed.push_back(frame);
  }
  if (stopped_) {
    subscriber->Finish();
    return missed;
  }
  subscribers_.insert(subscriber);
  subscribersChanged_ = true;
  return missed;
}

void StreamHub::Unsubscribe(const std::shared_ptr<StreamSubscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  subscribersChanged_ = subscribers_.erase(subscriber) > 0 || subscribersChanged_;
}

std::shared_ptr<const StreamHub::SubscriberList> StreamHub::DeliveryList() {
  if (subscribersChanged_) {
    delivering_ = std::make_shared<const SubscriberList>(subscribers_.begin(), subscribers_.end());
    subscribersChanged_ = false;
  }
  return delivering_;
}

void StreamHub::CountDropped() {
  std::lock_guard lock(mutex_);
  ++dropped_;
}

void StreamHub::KeepAlive() {
  static const Frame keepAlive = std::make_shared<const std::string>(": keep-alive\n\n");
  std::shared_ptr<const SubscriberList> list;
  {
    std::lock_guard lock(mutex_);
    list = DeliveryList();
  }
  for (const auto& subscriber : *list) subscriber->Deliver(keepAlive, 1);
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
  if (batchFrames_++ == 0) batchFirstId_ = id;
  batch_ += *frame;
}

void StreamHub::OnPassEnd() {
  Frame batch;
  std::size_t frames = 0;
  std::shared_ptr<const SubscriberList> list;
  {
    std::lock_guard lock(mutex_);
    if (batchFrames_ == 0) return;
    batch = std::make_shared<const std::string>(std::move(batch_));
    batch_.clear();
    frames = std::exchange(batchFrames_, 0);
    list = DeliveryList();
  }
  for (const auto& subscriber : *list) subscriber->Deliver(batch, frames);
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
  OnPassEnd();  // what the last pass left
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (const auto& subscriber : subscribers_) {
    subscriber->Deliver(bye, 1);
    subscriber->Finish();
  }
  subscribers_.clear();
  subscribersChanged_ = true;
}

}  // namespace kestrune::service
