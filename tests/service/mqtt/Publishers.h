// SPDX-License-Identifier: Apache-2.0
#pragma once
// A publisher for the tests: settings for a test broker (a short reconnect back-off),
// its own call log file, and the lines it says.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calls/CallLog.h"
#include "service/mqtt/MqttPublisher.h"

namespace kestrune::mqtt::test {

MqttSettings TestSettings(const std::string& url, const std::string& site);

struct PublisherUnderTest {
  PublisherUnderTest(MqttSettings settings, const std::string& dbPath,
                     service::ContactOf contactOf = {});
  ~PublisherUnderTest();
  std::vector<std::string> Said() const;
  nlohmann::json Health() const;
  size_t Depth() const { return log->OutboxDepth(); }

  std::unique_ptr<calls::CallLog> log;
  std::unique_ptr<MqttPublisher> publisher;
  mutable std::mutex mutex;
  std::vector<std::string> said;
};

}  // namespace kestrune::mqtt::test
