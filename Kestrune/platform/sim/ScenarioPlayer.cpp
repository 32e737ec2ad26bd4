// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/platform/sim/ScenarioPlayer.h"

#include <chrono>
#include <map>
#include <string>

namespace kestrune {

ScenarioPlayer::ScenarioPlayer(SimHidBackend& boxes, std::vector<ScenarioStep> steps)
    : boxes_(boxes), steps_(std::move(steps)), thread_([this] { Play(); }) {}

ScenarioPlayer::~ScenarioPlayer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool ScenarioPlayer::Pause(std::int64_t ms) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void ScenarioPlayer::Play() {
  // The scenario's box names, and the virtual boxes now standing for them.
  std::map<std::string, int> boxes;
  const bool repeats = !steps_.empty() && steps_.back().kind == ScenarioStep::Kind::Repeat;
  do {
    for (const ScenarioStep& step : steps_) {
      switch (step.kind) {
        case ScenarioStep::Kind::Wait:
          if (!Pause(step.waitMs)) return;
          break;
        case ScenarioStep::Kind::Plug:
          // Played again: a box the last round left attached stays so.
          if (!boxes.contains(step.box)) boxes[step.box] = boxes_.Plug(step.identity);
          break;
        case ScenarioStep::Kind::Unplug:
          boxes_.Unplug(boxes[step.box]);
          boxes.erase(step.box);
          break;
        case ScenarioStep::Kind::Silent:
          // Every command code: an empty reply is none.
          for (int command = 0; command <= 0xFF; ++command)
            boxes_.SetReply(boxes[step.box], static_cast<std::uint8_t>(command), {});
          break;
        case ScenarioStep::Kind::Message:
          boxes_.QueueMessage(boxes[step.box], step.message);
          break;
        case ScenarioStep::Kind::Repeat:
          break;
      }
    }
  } while (repeats);
}

}  // namespace kestrune
