// SPDX-License-Identifier: Apache-2.0
#include "service/ServiceCore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "calls/CallJson.h"
#include "calls/CallParty.h"
#include "calls/Uuid.h"
#include "logging/Log.h"
#include "service/BoxJson.h"
#include "calls/EventFormat.h"

namespace kestrune::service {
namespace {

// The event with its caller name read in the network's code page, cut on a
// character boundary to fit as the library cuts it.
kst_event WithNameIn(const kst_event& ev, text::NameCodePage page) {
  kst_event read = ev;
  const std::string name = text::ReadName(std::string(ev.name, strnlen(ev.name, sizeof ev.name)), page);
  std::size_t length = std::min(name.size(), sizeof read.name - 1);
  while (length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  std::memcpy(read.name, name.data(), length);
  read.name[length] = '\0';
  return read;
}

constexpr int kMaxWaitMs = 250;
constexpr std::int64_t kBoxRefreshMs = 1000;
constexpr std::int64_t kRetryPendingMs = 2000;
constexpr std::size_t kMaxBoxes = 100;
// Bounds a pass's work (and the wait of its first update) in a flood of
// events that cause no call update.
constexpr std::size_t kMaxEventsPerPass = 256;

int LineCount(const char* lineText) {
  // " Line:4"
  int lines = 0;
  for (const char* c = lineText; *c; ++c)
    if (*c >= '0' && *c <= '9') lines = lines * 10 + (*c - '0');
  return lines > 0 && lines <= 64 ? lines : 0;
}

}  // namespace

std::int64_t NowUtcMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

ServiceCore::ServiceCore(calls::CallLog& log, CoreSettings settings)
    : log_(log),
      settings_(settings),
      commitBatch_(std::max<std::size_t>(settings.commitBatch, 1)),
      tracker_(settings.tracker, [](std::int64_t nowMs) { return calls::NewUuidV7(nowMs); }) {}

ServiceCore::~ServiceCore() { Stop(); }

void ServiceCore::AddObserver(ServiceObserver& observer) { observers_.push_back(&observer); }

void ServiceCore::Start() {
  startedAt_ = NowUtcMs();
  thread_ = std::thread([this] { Run(); });
}

void ServiceCore::Stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  thread_.join();
  // The thread has ended, so the order of updates holds on this thread.
  Pass pass;
  AddUpdates(tracker_.EndAll(NowUtcMs()), pass);
  Finish(pass);
  ready_.store(false);
}

void ServiceCore::Run() {
  {
    // The first call starts the library; the boxes it finds come as events.
    Pass pass;
    RefreshBoxes(NowUtcMs(), pass);
    Finish(pass);
  }
  ready_.store(true);
  std::int64_t lastRefresh = NowUtcMs(), lastRetry = lastRefresh;
  kst_event ev;
  while (!stopping_.load()) {
    std::int64_t now = NowUtcMs();
    int waitMs = kMaxWaitMs;
    if (const auto deadline = tracker_.NextDeadline())
      waitMs = static_cast<int>(std::clamp<std::int64_t>(*deadline - now, 0, kMaxWaitMs));
    Pass pass;
    // Events that came while the last pass was being committed are already
    // waiting: taking them now puts their updates into one transaction.
    for (std::size_t events = 0;
         events < kMaxEventsPerPass && pass.updates.size() < commitBatch_ &&
         kst_wait_event(&ev, events == 0 ? waitMs : 0) == KST_OK;
         ++events) {
      now = NowUtcMs();
      HandleEvent(ev, now, pass);
      AddUpdates(tracker_.OnTick(now), pass);
    }
    now = NowUtcMs();
    AddUpdates(tracker_.OnTick(now), pass);
    if (now - lastRefresh >= kBoxRefreshMs) {
      RefreshBoxes(now, pass);
      lastRefresh = now;
    }
    Finish(pass);
    if (now - lastRetry >= kRetryPendingMs) {
      if (log_.PendingCount() > 0) log_.RetryPending();
      lastRetry = now;
    }
  }
}

std::string ServiceCore::IdentityOf(int deviceNumber) const {
  std::lock_guard lock(mutex_);
  const auto it = boxes_.find(deviceNumber);
  // A relayed event or one from a box not yet listed: named by its number.
  return it != boxes_.end() ? it->second.identity : "device-" + std::to_string(deviceNumber);
}

void ServiceCore::HandleEvent(const kst_event& received, std::int64_t nowMs, Pass& pass) {
  kst_event reread;
  const kst_event& ev = settings_.names == text::NameCodePage::Latin1
                            ? received
                            : (reread = WithNameIn(received, settings_.names), reread);
  events_.fetch_add(1);
  if (ev.code == KST_EV_DEVICE_CONNECT) RefreshBoxes(nowMs, pass);
  const std::string box = IdentityOf(ev.device);

  auto json = calls::EventJson<nlohmann::json>(
      ev, {calls::LocalClockTime(), ev.origin == KST_ORIGIN_VIRTUAL_BOX});
  json["box"] = box;
  json["at"] = calls::FormatUtc(nowMs);
  json["at_ms"] = nowMs;
  // The same moment to the microsecond, for a client that times the event's
  // way to it (at_ms is the pass's whole millisecond).
  json["at_us"] = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  pass.steps.emplace_back(std::move(json));

  AddUpdates(tracker_.OnEvent(calls::LineEventFrom(ev, box), nowMs), pass);
  if (ev.line >= 0) NoteLine(box, ev.line, pass);
  if (ev.code == KST_EV_DEVICE_DISCONNECT) RefreshBoxes(nowMs, pass);
}

void ServiceCore::AddUpdates(const std::vector<calls::Call>& updates, Pass& pass) {
  for (calls::Call call : updates) {
    // Keyed once, here, as the log keys it: every part shows the same update.
    call.partyKey = calls::PartyKeyOf(call, log_.Parties());
    // Asked now, so that the messages reflect the order of the updates.
    std::vector<calls::OutboxMessage> outbox;
    for (ServiceObserver* observer : observers_) {
      auto messages = observer->OutboxFor(call);
      outbox.insert(outbox.end(), messages.begin(), messages.end());
    }
    pass.steps.emplace_back(pass.updates.size());
    pass.updates.push_back({call, std::move(outbox)});
    NoteLine(call.box, call.line, pass);
  }
}

void ServiceCore::Finish(Pass& pass) {
  std::vector<std::optional<std::int64_t>> seqs(pass.updates.size());
  std::size_t stored = 0;
  for (const auto& step : pass.steps) {
    if (const auto* json = std::get_if<nlohmann::json>(&step)) {
      for (ServiceObserver* observer : observers_) observer->OnEvent(*json);
    } else if (const auto* index = std::get_if<std::size_t>(&step)) {
      if (*index >= stored) stored = Commit(pass, *index, seqs);
      const calls::Call& call = pass.updates[*index].call;
      for (ServiceObserver* observer : observers_) observer->OnCallUpdate(call, seqs[*index]);
    } else if (const auto* line = std::get_if<LineChange>(&step)) {
      TellLine(*line);
    } else {
      for (ServiceObserver* observer : observers_) observer->OnBoxChange(std::get<BoxInfo>(step));
    }
  }
  for (ServiceObserver* observer : observers_) observer->OnPassEnd();
}

std::size_t ServiceCore::Commit(const Pass& pass, std::size_t from,
                                std::vector<std::optional<std::int64_t>>& seqs) {
  const std::size_t to = std::min(pass.updates.size(), from + commitBatch_);
  const std::vector<calls::UpdateToStore> batch(pass.updates.begin() + std::ptrdiff_t(from),
                                                pass.updates.begin() + std::ptrdiff_t(to));
  try {
    const auto stored = log_.StoreAll(batch);
    std::copy(stored.begin(), stored.end(), seqs.begin() + std::ptrdiff_t(from));
  } catch (const std::exception& error) {
    // The log keeps what it could not write and says so; the updates still
    // reach every client.
    for (const calls::UpdateToStore& update : batch)
      logging::Error("call " + update.call.id + " not stored: " + error.what());
  }
  for (std::size_t i = from; i < to; ++i)
    if (!seqs[i]) storeFailures_.fetch_add(1);
  return to;
}

void ServiceCore::NoteLine(const std::string& box, int line, Pass& pass) {
  std::optional<calls::Call> current;
  for (const calls::Call& call : tracker_.OpenCalls()) {
    if (call.box != box || call.line != line) continue;
    // The line's own call before a call-waiting one.
    if (!current || (current->waiting && !call.waiting)) current = call;
  }
  if (current) current->partyKey = calls::PartyKeyOf(*current, log_.Parties());
  LineView view{tracker_.LineState(box, line), current ? calls::ToJson(*current) : nlohmann::json()};
  pass.steps.emplace_back(LineChange{{box, line}, std::move(view), std::move(current)});
}

void ServiceCore::TellLine(const LineChange& change) {
  {
    std::lock_guard lock(mutex_);
    auto& known = lines_[change.key];
    if (known.state == change.view.state && known.call == change.view.call) return;
    known = change.view;
  }
  const calls::Call* current = change.current ? &*change.current : nullptr;
  for (ServiceObserver* observer : observers_)
    observer->OnLineState(change.key.box, change.key.line, change.view.state, current);
}

void ServiceCore::RefreshBoxes(std::int64_t nowMs, Pass& pass) {
  std::vector<kst_device> listed(kMaxBoxes);
  const int count = kst_devices(listed.data(), listed.size());
  listed.resize(static_cast<std::size_t>(std::clamp<int>(count, 0, kMaxBoxes)));

  std::vector<BoxInfo> changes;
  std::map<int, BoxInfo> known;
  {
    std::lock_guard lock(mutex_);
    known = boxes_;
  }
  std::map<int, BoxInfo> now;
  int slot = 0;
  for (const kst_device& device : listed) {
    ++slot;
    const auto it = known.find(device.number);
    if (it != known.end() && it->second.identity == device.identity) {
      now[device.number] = it->second;
      now[device.number].slot = slot;
      continue;
    }
    BoxInfo box;
    box.slot = slot;
    box.identity = device.identity;
    box.deviceNumber = device.number;
    box.connectedSince = nowMs;
    box.virtualBox = settings_.virtualBoxes;
    kst_firmware_info firmware{};
    if (kst_select(device.number) == KST_OK && kst_firmware(&firmware) == KST_OK) {
      box.firmware = firmware.version;
      box.lines = LineCount(firmware.line);
    }
    now[device.number] = box;
    changes.push_back(box);
  }
  for (auto& [number, box] : known) {
    const auto it = now.find(number);
    if (it != now.end() && it->second.identity == box.identity) continue;
    box.connected = false;
    changes.insert(changes.begin(), box);
  }
  {
    std::lock_guard lock(mutex_);
    boxes_ = std::move(now);
  }
  for (BoxInfo& box : changes) pass.steps.emplace_back(std::move(box));
}

std::vector<BoxInfo> ServiceCore::Boxes() const {
  std::lock_guard lock(mutex_);
  std::vector<BoxInfo> boxes;
  for (const auto& [number, box] : boxes_) boxes.push_back(box);
  return boxes;
}

nlohmann::json ServiceCore::Snapshot() const {
  std::lock_guard lock(mutex_);
  nlohmann::json snapshot{{"boxes", nlohmann::json::array()}, {"lines", nlohmann::json::array()}};
  for (const auto& [number, box] : boxes_) snapshot["boxes"].push_back(ToJson(box));
  for (const auto& [key, view] : lines_)
    snapshot["lines"].push_back(
        {{"box", key.box}, {"line", key.line}, {"state", view.state}, {"call", view.call}});
  return snapshot;
}

nlohmann::json ServiceCore::Health() const {
  std::size_t boxes = 0;
  {
    std::lock_guard lock(mutex_);
    boxes = boxes_.size();
  }
  const std::int64_t startedAt = startedAt_.load();
  return {{"status", ready_.load() ? "ok" : "starting"},
          {"started_at", calls::FormatUtc(startedAt)},
          {"uptime_s", startedAt ? (NowUtcMs() - startedAt) / 1000 : 0},
          {"events", events_.load()},
          {"boxes", boxes},
          {"virtual", settings_.virtualBoxes},
          {"log", {{"path", log_.Path()},
                   {"last_seq", log_.LastSeq()},
                   {"pending", log_.PendingCount()},
                   {"store_failures", storeFailures_.load()}}}};
}

}  // namespace kestrune::service
