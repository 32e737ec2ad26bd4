// SPDX-License-Identifier: Apache-2.0
#include "tools/kestrune/EventLoop.h"
#include "logging/Log.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>

#include <kestrune/kestrune.h>
#include "calls/EventFormat.h"
#include "tools/kestrune/ExitCodes.h"

namespace kestrune::cli {
namespace {

std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) { interrupted.store(true); }

}  // namespace

int RunEventLoop(const EventLoopOptions& options) {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  using Clock = std::chrono::steady_clock;
  const auto end = options.durationSeconds
                       ? std::optional(Clock::now() + std::chrono::seconds(*options.durationSeconds))
                       : std::nullopt;
  int status = kExitOk;
  kst_event ev;
  while (!interrupted.load()) {
    // Short waits, so Ctrl-C and the duration are noticed at once.
    int waitMs = 200;
    if (end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*end - Clock::now());
      if (left.count() <= 0) break;
      waitMs = static_cast<int>(std::min<long long>(waitMs, left.count()));
    }
    if (kst_wait_event(&ev, waitMs) != KST_OK) {
      if (options.observe) options.observe(nullptr);
      continue;
    }
    if (options.observe) options.observe(&ev);

    if (options.showEvents) {
      const calls::EventContext context{calls::LocalClockTime(), ev.origin == KST_ORIGIN_VIRTUAL_BOX};
      const std::string contact = options.contactName && ev.number[0] ? options.contactName(ev.number) : "";
      const std::string line = options.json ? calls::FormatEventJson(ev, context, contact)
                                            : calls::FormatEventLine(ev, context, contact);
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
    if (!options.forwardTo.empty() &&
        kst_relay_send(options.forwardTo.c_str(), options.forwardPort) != KST_OK) {
      logging::Writef(logging::Level::Warning, "could not forward the event to %s",
                   options.forwardTo.c_str());
      status = kExitFailed;
    }
    if (options.once) break;
  }
  return status;
}

}  // namespace kestrune::cli
