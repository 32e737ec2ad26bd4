#include "DllKestrune/Library.h"

#include <utility>

#include "Kestrune/platform/TextEncoding.h"

namespace kestrune {

Library::Library(Platform platform)
    : platform_(std::move(platform)),
      decoder_(
          events_,
          // REPLY CAPTURE: to be connected to the device link's CaptureReply
          // (devices_.CaptureReply(device, message)) when the command
          // exchange lands; until then a reply is only logged.
          [](int, const Bytes&) {}, [this](std::string_view text) { ShowMessage(text); }),
      devices_(
          *platform_.hid,
          [this](int device, Bytes message) { decoder_.DecodeDeviceMessage(device, message); }),
      relay_(events_, *platform_.codePage, [this](std::string_view text) { ShowMessage(text); }),
      worker_(*platform_.clock,
              {[this] { devices_.PollDevices(); }, [this] { devices_.DiscoverDevices(); }},
              [this](std::string_view text) { ShowMessage(text); }) {
  if (platform_.guard->FoundHeld()) loadGuardMessage_ = u"DLL already loaded";
}

Library::~Library() {
  worker_.Stop();
  relay_.Stop();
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
  worker_.Start();
  relay_.StartListener();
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
