// SPDX-License-Identifier: Apache-2.0
#include "tests/service/mqtt/Publishers.h"

#include <atomic>

namespace kestrune::mqtt::test {

MqttSettings TestSettings(const std::string& url, const std::string& site) {
  static std::atomic<int> clients{0};
  MqttSettings settings;
  settings.url = ParseBrokerUrl(url);
  settings.site = site;
  settings.prefix = "kestrune/" + site;
  settings.clientId = "kestrune-test-" + site + "-" + std::to_string(++clients);
  settings.discoveryPrefix = "homeassistant";
  settings.reconnect = {100, 800};
  return settings;
}

PublisherUnderTest::PublisherUnderTest(MqttSettings settings, const std::string& dbPath,
                                       service::ContactOf contactOf)
    : log(std::make_unique<calls::CallLog>(dbPath)) {
  publisher = std::make_unique<MqttPublisher>(std::move(settings), *log, "test",
                                              [this](const std::string& line) {
                                                std::lock_guard lock(mutex);
                                                said.push_back(line);
                                              },
                                              std::move(contactOf));
  publisher->Start();
}

PublisherUnderTest::~PublisherUnderTest() {
  publisher->Stop();
  publisher.reset();
}

std::vector<std::string> PublisherUnderTest::Said() const {
  std::lock_guard lock(mutex);
  return said;
}

nlohmann::json PublisherUnderTest::Health() const {
  nlohmann::json health = nlohmann::json::object();
  publisher->AddHealth(health);
  return health;
}

}  // namespace kestrune::mqtt::test
