// SPDX-License-Identifier: Apache-2.0
#include "tests/service/mqtt/Calls.h"

#include <set>

#include <nlohmann/json.hpp>

#include "calls/Uuid.h"
#include "tests/service/mqtt/TestConsumer.h"

namespace kestrune::mqtt::test {

std::vector<calls::Call> CallUpdates(int count, int updatesEach, const std::string& box) {
  std::vector<calls::Call> updates;
  int64_t now = 1'797'000'000'000;
  for (int i = 0; i < count; ++i) {
    calls::Call call;
    call.id = calls::NewUuidV7(now);
    call.box = box;
    call.slot = 1;
    call.line = 1 + i % 2;
    call.startedAt = now;
    call.number = "0912" + std::to_string(1000000 + i);
    call.name = "Caller " + std::to_string(i);
    for (int u = 1; u <= updatesEach; ++u) {
      call.update = u;
      call.rings = u;
      if (u == updatesEach) {
        call.answeredAt = now + 1000;
        call.endedAt = now + 5000;
        call.result = calls::CallResult::Answered;
        call.talkSeconds = 4;
      }
      updates.push_back(call);
    }
    now += 10;
  }
  return updates;
}

std::vector<std::pair<std::string, int64_t>> DistinctCallUpdates(
    const std::vector<Received>& messages, const std::string& callsTopic) {
  std::vector<std::pair<std::string, int64_t>> distinct;
  std::set<std::pair<std::string, int64_t>> seen;
  for (const Received& message : messages) {
    if (message.topic != callsTopic) continue;
    const auto json = nlohmann::json::parse(message.payload);
    std::pair key{json.at("id").get<std::string>(), json.at("update").get<int64_t>()};
    if (seen.insert(key).second) distinct.push_back(key);
  }
  return distinct;
}

}  // namespace kestrune::mqtt::test
