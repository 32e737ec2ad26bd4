// SPDX-License-Identifier: Apache-2.0
#include "DllKestrune/Library.h"

#include <utility>

#include "Kestrune/platform/TextEncoding.h"
#include "Kestrune/platform/sim/ScenarioFile.h"
#include "Kestrune/platform/sim/SimHidBackend.h"

namespace kestrune {

Library::Library(Platform platform)
    : platform_(std::move(platform)),
      hid_(std::move(platform_.hid)),
      decoder_(
          events_, [this](int device, const Bytes& message) { devices_.CaptureReply(device, message); },
          [this](std::string_view text) { ShowMessage(text); }),
      devices_(
          hid_, events_, *platform_.clock, selectedDevice,
          [this](int device, Bytes message) { decoder_.DecodeDeviceMessage(device, message); },
          [this](std::string_view text) { ShowMessage(text); }),
      relay_(events_, *platform_.codePage, [this](std::string_view text) { ShowMessage(text); }),
      worker_(*platform_.clock,
              {[this] { devices_.PollDevices(); },
               [this] {
                 devices_.DiscoverDevices();
                 if (platform_.trimWorkingSet) platform_.trimWorkingSet();
               }},
              [this](std::string_view text) { ShowMessage(text); }) {
  if (platform_.guard->FoundHeld()) loadGuardMessage_ = u"DLL already loaded";
  if (!platform_.scenarioFile.empty()) {
    ParsedScenario scenario = LoadScenarioFile(platform_.scenarioFile);
    if (auto* error = std::get_if<ScenarioError>(&scenario)) {
      // USB boxes stay in use; the host learns why at the start.
      noticeAtStart_ = error->Describe();
    } else {
      ReplaceHidBackend(std::make_unique<SimHidBackend>());
      scenarioAtStart_ = std::move(std::get<std::vector<ScenarioStep>>(scenario));
    }
  }
}

Library::~Library() {
  {
    std::lock_guard lock(playerMutex_);
    player_.reset();
  }
  worker_.Stop();
  relay_.Stop();
  devices_.CloseHandles();
  events_.Clear();
}

void Library::EnsureStarted() {
  if (started_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(startMutex_);
  if (started_.load(std::memory_order_relaxed)) return;
  // Marked started whatever happens below: a start that failed part-way is not
  // tried again.
  struct MarkStarted {
    std::atomic<bool>& flag;
    ~MarkStarted() { flag.store(true, std::memory_order_release); }
  } mark{started_};

  devices_.ResetReceiveState();
  events_.ResetQueues();
  if (platform_.holdCodeLoaded) platform_.holdCodeLoaded();
  worker_.Start();
  relay_.StartListener();
  // Replaced in the constructor; Hid() would wait for the start lock held here.
  if (scenarioAtStart_)
    PlayOn(static_cast<SimHidBackend&>(hid_.Current()), std::move(*scenarioAtStart_));
  if (!noticeAtStart_.empty()) ShowMessage(noticeAtStart_);
}

bool Library::TurnRelayListenerOff() {
  std::lock_guard lock(startMutex_);
  if (started_.load(std::memory_order_relaxed)) return false;
  relay_.TurnListenerOff();
  return true;
}

bool Library::PlayScenario(std::vector<ScenarioStep> steps) {
  auto* boxes = dynamic_cast<SimHidBackend*>(&Hid());
  if (!boxes) return false;
  PlayOn(*boxes, std::move(steps));
  return true;
}

void Library::PlayOn(SimHidBackend& boxes, std::vector<ScenarioStep> steps) {
  std::lock_guard lock(playerMutex_);
  player_.reset();
  player_ = std::make_unique<ScenarioPlayer>(boxes, std::move(steps));
}

bool Library::ReplaceHidBackend(std::unique_ptr<HidBackend> hid) {
  std::lock_guard lock(startMutex_);
  if (started_.load(std::memory_order_relaxed) || hidReplaced_) return false;
  hid_.Replace(std::move(hid));
  hidReplaced_ = true;
  return true;
}

HidBackend& Library::Hid() {
  std::lock_guard lock(startMutex_);
  return hid_.Current();
}

void Library::SetMessageHandler(MessageHandler handler, void* user) {
  std::lock_guard lock(handlerMutex_);
  handler_ = handler;
  handlerUser_ = user;
}

void Library::ShowMessage(std::string_view utf8) {
  MessageHandler handler;
  void* user;
  {
    std::lock_guard lock(handlerMutex_);
    handler = handler_;
    user = handlerUser_;
  }
  if (handler) {
    std::string text(utf8);  // the handler gets a NUL-terminated copy
    handler(text.c_str(), user);
  } else {
    platform_.notifier->Show(utf8);
  }
}

void Library::ShowMessage(std::u16string_view text) { ShowMessage(Utf16ToUtf8(text)); }

}  // namespace kestrune
