// SPDX-License-Identifier: Apache-2.0
// kestrune_uhid_box: a caller-ID box on the kernel's uhid driver, driven by
// scenario steps read line by line from standard input (see Scenario.h). The
// box names in the steps are the scenario's own; there is one box, which
// `plug` creates as a uhid device and `unplug` destroys. Kernel requests are
// answered while steps wait. A step that does not parse is reported on
// standard error and skipped. End of input unplugs the box and ends the
// program.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "Kestrune/platform/sim/Scenario.h"
#include "tests/kernel/UhidBox.h"

namespace {

using kestrune::ScenarioStep;
using Clock = std::chrono::steady_clock;

// Every step line accepted so far: the steps are parsed as one scenario, so
// that a box must be plugged before it rings, as in a scenario file.
class StepReader {
 public:
  // The steps that line adds, or nothing when it does not parse.
  std::vector<ScenarioStep> Add(const std::string& line) {
    const std::string text = accepted_ + line + "\n";
    auto parsed = kestrune::ParseScenario(text, "stdin", "01010000");
    if (auto* error = std::get_if<kestrune::ScenarioError>(&parsed)) {
      std::fprintf(stderr, "uhid box: %s\n", error->Describe().c_str());
      return {};
    }
    accepted_ = text;
    auto& steps = std::get<std::vector<ScenarioStep>>(parsed);
    std::vector<ScenarioStep> added(steps.begin() + static_cast<std::ptrdiff_t>(done_),
                                    steps.end());
    done_ = steps.size();
    return added;
  }

 private:
  std::string accepted_;
  std::size_t done_ = 0;
};

// Serves the kernel until the deadline, or until input is readable (or has
// ended) when watchInput is set.
void ServeUntil(kestrune::UhidBox& box, Clock::time_point deadline, bool watchInput) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (!watchInput && left.count() <= 0) return;
    pollfd fds[2] = {{box.Descriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int timeout = watchInput ? -1 : static_cast<int>(left.count());
    if (::poll(fds, watchInput ? 2 : 1, timeout) < 0) continue;
    if (fds[0].revents & POLLIN) box.Serve();
    if (watchInput && fds[1].revents) return;
  }
}

void Run(kestrune::UhidBox& box, const ScenarioStep& step) {
  switch (step.kind) {
    case ScenarioStep::Kind::Wait:
      ServeUntil(box, Clock::now() + std::chrono::milliseconds(step.waitMs), false);
      break;
    case ScenarioStep::Kind::Plug:
      box.Plug();
      break;
    case ScenarioStep::Kind::Unplug:
      box.Unplug();
      break;
    case ScenarioStep::Kind::Silent:
      box.Silence();
      break;
    case ScenarioStep::Kind::Message:
      box.QueueMessage(step.message);
      break;
    case ScenarioStep::Kind::Repeat:
      // The steps come one at a time on standard input: nothing to play again.
      break;
  }
}

// One line from standard input, read a byte at a time so that nothing is
// buffered past it while the kernel waits for answers.
bool ReadLine(std::string& line) {
  line.clear();
  char c;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace

int main() {
  try {
    kestrune::UhidBox box;
    StepReader reader;
    std::string line;
    for (;;) {
      ServeUntil(box, Clock::time_point{}, true);
      if (!ReadLine(line)) return 0;
      for (const ScenarioStep& step : reader.Add(line)) Run(box, step);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "uhid box: %s\n", error.what());
    return 1;
  }
}
