// SPDX-License-Identifier: Apache-2.0
#include "service/ServiceCore.h"

#include <chrono>
#include <cstdio>

#include "calls/CallJson.h"
#include "calls/Uuid.h"
#include "logging/Log.h"
#include "service/BoxJson.h"
#include "calls/EventFormat.h"

namespace kestrune::service {
namespace {

constexpr int kMaxWaitMs = 250;
constexpr std::int64_t kBoxRefreshMs = 1000;
constexpr std::int64_t kRetryPendingMs = 2000;
constexpr std::size_t kMaxBoxes = 100;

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
  Publish(tracker_.EndAll(NowUtcMs()));
  ready_.store(false);
}

void ServiceCore::Run() {
  // The first call starts the library; the boxes it finds come as events.
  RefreshBoxes(NowUtcMs());
  ready_.store(true);
  std::int64_t lastRefresh = NowUtcMs(), lastRetry = lastRefresh;
  kst_event ev;
  while (!stopping_.load()) {
    std::int64_t now = NowUtcMs();
    int waitMs = kMaxWaitMs;
    if (const auto deadline = tracker_.NextDeadline())
      waitMs = static_cast<int>(std::clamp<std::int64_t>(*deadline - now, 0, kMaxWaitMs));
    if (kst_wait_event(&ev, waitMs) == KST_OK) HandleEvent(ev, NowUtcMs());
    now = NowUtcMs();
    Publish(tracker_.OnTick(now));
    if (now - lastRefresh >= kBoxRefreshMs) {
      RefreshBoxes(now);
      lastRefresh = now;
    }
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

void ServiceCore::HandleEvent(const kst_event& ev, std::int64_t nowMs) {
  events_.fetch_add(1);
  if (ev.code == KST_EV_DEVICE_CONNECT) RefreshBoxes(nowMs);
  const std::string box = IdentityOf(ev.device);

  auto json = calls::EventJson<nlohmann::json>(
      ev, {calls::LocalClockTime(), ev.origin == KST_ORIGIN_VIRTUAL_BOX});
  json["box"] = box;
  json["at"] = calls::FormatUtc(nowMs);
  json["at_ms"] = nowMs;
  for (ServiceObserver* observer : observers_) observer->OnEvent(json);

  Publish(tracker_.OnEvent(calls::LineEventFrom(ev, box), nowMs));
  if (ev.line >= 0) UpdateLine(box, ev.line);
  if (ev.code == KST_EV_DEVICE_DISCONNECT) RefreshBoxes(nowMs);
}

void ServiceCore::Publish(const std::vector<calls::Call>& updates) {
  for (const calls::Call& call : updates) {
    std::vector<calls::OutboxMessage> outbox;
    for (ServiceObserver* observer : observers_) {
      auto messages = observer->OutboxFor(call);
      outbox.insert(outbox.end(), messages.begin(), messages.end());
    }
    std::optional<std::int64_t> seq;
    try {
      seq = log_.Store(call, outbox);
    } catch (const std::exception& error) {
      // The log keeps what it could not write and says so; the update still
      // reaches every client.
      storeFailures_.fetch_add(1);
      logging::Error("call " + call.id + " not stored: " + error.what());
    }
    if (!seq) storeFailures_.fetch_add(1);
    for (ServiceObserver* observer : observers_) observer->OnCallUpdate(call, seq);
    UpdateLine(call.box, call.line);
  }
}

void ServiceCore::UpdateLine(const std::string& box, int line) {
  const std::string state = tracker_.LineState(box, line);
  std::optional<calls::Call> current;
  for (const calls::Call& call : tracker_.OpenCalls()) {
    if (call.box != box || call.line != line) continue;
    // The line's own call before a call-waiting one.
    if (!current || (current->waiting && !call.waiting)) current = call;
  }
  LineView view{state, current ? calls::ToJson(*current) : nlohmann::json()};
  {
    std::lock_guard lock(mutex_);
    auto& known = lines_[{box, line}];
    if (known.state == view.state && known.call == view.call) return;
    known = view;
  }
  for (ServiceObserver* observer : observers_)
    observer->OnLineState(box, line, state, current ? &*current : nullptr);
}

void ServiceCore::RefreshBoxes(std::int64_t nowMs) {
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
  for (const BoxInfo& box : changes)
    for (ServiceObserver* observer : observers_) observer->OnBoxChange(box);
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
