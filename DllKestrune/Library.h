// SPDX-License-Identifier: Apache-2.0
#pragma once
// The one object that owns the library's state. The exports use a single
// process-wide instance made at load (ProcessLibrary); tests make their own
// from fake platform services.
//
// Threads: every member may be used from any thread unless noted.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DllKestrune/PollWorker.h"
#include "DllKestrune/boundary/AnsiString.h"
#include <kestrune/kestrune.h>
#include "Kestrune/device/DeviceLink.h"
#include "Kestrune/events/EventStore.h"
#include "Kestrune/events/MessageDecoder.h"
#include "Kestrune/platform/Platform.h"
#include "Kestrune/platform/SwitchableHidBackend.h"
#include "Kestrune/platform/sim/ScenarioPlayer.h"
#include "Kestrune/relay/Relay.h"

namespace kestrune {

class Library {
 public:
  // Runs the load guard and nothing else: no thread, device or socket yet.
  explicit Library(Platform platform);
  // Unload: stops the worker after its current cycle and the relay listener
  // with its connections, then releases everything.
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The start on the first working call: resets the receive state and the
  // queues, starts the worker and the relay. Runs exactly once; a caller that
  // finds the start under way returns only once it is done.
  void EnsureStarted();
  bool Started() const { return started_.load(std::memory_order_acquire); }

  // "DLL already loaded" when another holder had the load guard; else empty.
  const std::u16string& LoadGuardMessage() const { return loadGuardMessage_; }

  // Delivers a message text to the host's handler, or else to the platform's
  // notifier; returns once it has been delivered.
  using MessageHandler = kst_message_handler;
  void SetMessageHandler(MessageHandler handler, void* user);
  void ShowMessage(std::string_view utf8);
  void ShowMessage(std::u16string_view text);

  // The device number commands go to and replies are matched against. Any value
  // is stored as given.
  std::atomic<std::int32_t> selectedDevice{1};

  EventStore& Events() { return events_; }
  // Receives every completed device message; run on the poll worker.
  MessageDecoder& Decoder() { return decoder_; }
  DeviceLink& Devices() { return devices_; }
  Relay& RelayLink() { return relay_; }
  const CodePage& Codes() const { return *platform_.codePage; }
  Clock& GetClock() { return *platform_.clock; }
  AnsiResults& AnsiResultBlocks() { return ansiResults_; }

  // Once, and before the start only: the device link uses hid in place of
  // the platform's HID backend (virtual boxes instead of USB ones). False, and
  // hid is dropped, once started or replaced already.
  bool ReplaceHidBackend(std::unique_ptr<HidBackend> hid);
  // The HID backend the device link uses; it stays for the library's life
  // once replaced or started.
  HidBackend& Hid();

  // Whether the boxes are virtual ones: always the same once started.
  bool UsesVirtualBoxes() { return dynamic_cast<SimHidBackend*>(&Hid()) != nullptr; }

  // Before the start only: the start leaves the relay listener off. False
  // once started.
  bool TurnRelayListenerOff();

  // Plays a scenario on the virtual boxes, stopping one that is playing; false
  // when virtual boxes are not in use.
  bool PlayScenario(std::vector<ScenarioStep> steps);

 private:
  void PlayOn(SimHidBackend& boxes, std::vector<ScenarioStep> steps);

  Platform platform_;
  SwitchableHidBackend hid_;
  std::u16string loadGuardMessage_;

  std::mutex handlerMutex_;
  MessageHandler handler_ = nullptr;
  void* handlerUser_ = nullptr;

  AnsiResults ansiResults_;
  EventStore events_;
  MessageDecoder decoder_;
  DeviceLink devices_;
  Relay relay_;
  PollWorker worker_;

  std::mutex playerMutex_;
  std::unique_ptr<ScenarioPlayer> player_;
  // Set up at load from the platform's scenario file, acted on at the start:
  // the steps to play, or why the file could not be used.
  std::optional<std::vector<ScenarioStep>> scenarioAtStart_;
  std::string noticeAtStart_;

  std::mutex startMutex_;
  std::atomic<bool> started_{false};
  bool hidReplaced_ = false;  // guarded by startMutex_
};

}  // namespace kestrune
