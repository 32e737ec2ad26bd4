#include "tools/kestrune/EventLoop.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <kestrune/kestrune.h>
#include "tools/kestrune/EventFormat.h"
#include "tools/kestrune/ExitCodes.h"

namespace kestrune::cli {
namespace {

std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) { interrupted.store(true); }

std::string LocalTimeNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  char text[32] = "";
  if (const std::tm* local = std::localtime(&seconds)) std::strftime(text, sizeof text, "%H:%M:%S", local);
  char withMillis[40];
  std::snprintf(withMillis, sizeof withMillis, "%s.%03d", text, static_cast<int>(millis));
  return withMillis;
}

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

    const EventContext context{LocalTimeNow(), ev.origin == KST_ORIGIN_VIRTUAL_BOX};
    const std::string line =
        options.json ? FormatEventJson(ev, context) : FormatEventLine(ev, context);
    if (options.showEvents) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
    if (!options.forwardTo.empty() &&
        kst_relay_send(options.forwardTo.c_str(), options.forwardPort) != KST_OK) {
      std::fprintf(stderr, "kestrune: could not forward the event to %s\n",
                   options.forwardTo.c_str());
      status = kExitFailed;
    }
    if (options.once) break;
  }
  return status;
}

}  // namespace kestrune::cli
