// SPDX-License-Identifier: Apache-2.0
#pragma once
// Plays a scenario on virtual boxes, on a thread of its own, from the moment
// it is made: plugs and pulls boxes and queues the messages they send, with
// the scenario's pauses between the steps.
//
// Threads: made and destroyed on any thread; destruction stops the playing
// at once (a pause is cut short) and waits for the thread.

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Kestrune/platform/sim/Scenario.h"
#include "Kestrune/platform/sim/SimHidBackend.h"

namespace kestrune {

class ScenarioPlayer {
 public:
  ScenarioPlayer(SimHidBackend& boxes, std::vector<ScenarioStep> steps);
  ~ScenarioPlayer();
  ScenarioPlayer(const ScenarioPlayer&) = delete;
  ScenarioPlayer& operator=(const ScenarioPlayer&) = delete;

 private:
  void Play();
  // false when stopped meanwhile.
  bool Pause(std::int64_t ms);

  SimHidBackend& boxes_;
  std::vector<ScenarioStep> steps_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestrune
