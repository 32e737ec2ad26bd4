// SPDX-License-Identifier: Apache-2.0
// What Home Assistant and other readers of retained topics get from a running
// publisher: discovery with the documented required keys, retained state, the
// birth message handled, a stray message reported and ignored.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/service/mqtt/Calls.h"
#include "tests/service/mqtt/Publishers.h"
#include "tests/service/mqtt/TestBroker.h"
#include "tests/service/mqtt/TestConsumer.h"

namespace kestrune::mqtt::test {
namespace {

using namespace std::chrono_literals;

service::BoxInfo TwoLineBox() {
  service::BoxInfo box;
  box.slot = 1;
  box.identity = "/sys/devices/pci0000:00/usb1/1-1:1.0/0003:16D0:0D25.0001";
  box.firmware = "CID-2.4";
  box.lines = 2;
  box.connectedSince = 1'797'000'000'000;
  return box;
}

std::vector<Received> On(const std::vector<Received>& messages, const std::string& prefix) {
  std::vector<Received> found;
  for (const Received& message : messages)
    if (message.topic.starts_with(prefix)) found.push_back(message);
  return found;
}

size_t CountDiscovery(const std::vector<Received>& messages) {
  return On(messages, "homeassistant/device/").size();
}

class DiscoveryTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestBroker broker;
  std::unique_ptr<PublisherUnderTest> site;
  void SetUp() override {
    broker.Start();
    site = std::make_unique<PublisherUnderTest>(TestSettings(broker.Url(), "office"), dir.File("c.db"));
    site->publisher->OnBoxChange(TwoLineBox());
    site->publisher->OnLineState(TwoLineBox().identity, 2, "ringing", nullptr);
    // Published once; readers that come later get the retained copies.
    TestConsumer first(broker.Port(), {"homeassistant/#", "kestrune/#"}, "first-reader");
    ASSERT_TRUE(first.WaitFor([](const auto& m) { return CountDiscovery(m) >= 2 && m.size() >= 5; }, 10s));
  }
};

// The device-based discovery schema: a device with identifiers, an origin with a
// name, components each with a platform and a unique_id, and what each platform
// requires (event: state_topic and event_types; binary_sensor and sensor: state_topic).
// `components` and `platform` go by their long names: the abbreviation table of
// Home Assistant has not always held `cmps` and `p`, and every release knows these.
TEST_F(DiscoveryTest, DevicePayloadsCarryTheRequiredKeysAndAreRetained) {
  TestConsumer ha(broker.Port(), {"homeassistant/#"}, "ha-keys");
  ASSERT_TRUE(ha.WaitFor([](const auto& m) { return CountDiscovery(m) >= 2; }, 10s));
  const std::string status = "kestrune/office/status";
  std::set<std::string> platforms;
  size_t events = 0, lineStates = 0;
  for (const Received& message : On(ha.Messages(), "homeassistant/device/")) {
    SCOPED_TRACE(message.topic);
    EXPECT_TRUE(message.retain);
    EXPECT_TRUE(message.topic.ends_with("/config"));
    const auto config = nlohmann::json::parse(message.payload);
    ASSERT_TRUE(config.contains("dev"));
    EXPECT_FALSE(config["dev"]["ids"].empty());
    EXPECT_FALSE(config["o"]["name"].get<std::string>().empty());
    EXPECT_EQ(config["availability"][0]["topic"], status);
    EXPECT_FALSE(config.contains("cmps"));
    ASSERT_TRUE(config["components"].is_object());
    for (const auto& [id, component] : config.at("components").items()) {
      SCOPED_TRACE(id);
      EXPECT_FALSE(component.contains("p"));
      const std::string platform = component.at("platform");
      platforms.insert(platform);
      EXPECT_EQ(component.at("unique_id"), id);
      EXPECT_FALSE(component.at("state_topic").get<std::string>().empty());
      EXPECT_FALSE(component.contains("object_id"));  // deprecated: default_entity_id
      if (platform == "event") {
        ++events;
        EXPECT_EQ(component.at("event_types"),
                  nlohmann::json({"ring", "incoming", "answered", "missed", "ended", "outgoing"}));
      }
      if (component.value("device_class", "") == "enum") {
        ++lineStates;
        EXPECT_EQ(component.at("options"), nlohmann::json({"idle", "ringing", "in-call", "off-hook"}));
        EXPECT_EQ(component.at("value_template"), "{{ value_json.state }}");
      }
      if (component.contains("unit_of_measurement")) {
        EXPECT_EQ(component["unit_of_measurement"], "s");
      }
    }
  }
  EXPECT_EQ(platforms, (std::set<std::string>{"binary_sensor", "event", "sensor"}));
  EXPECT_EQ(events, 2u);  // one per line
  EXPECT_EQ(lineStates, 2u);
}

// Every state topic discovery names has a retained message right away, so Home
// Assistant shows each line idle (not "unknown") before it first rings.
TEST_F(DiscoveryTest, EveryLineDiscoveryAnnouncesHasARetainedState) {
  TestConsumer ha(broker.Port(), {"homeassistant/#"}, "ha-lines");
  ASSERT_TRUE(ha.WaitFor([](const auto& m) { return CountDiscovery(m) >= 2; }, 10s));
  std::map<std::string, std::string> expected;  // state topic -> the state a line has
  for (const Received& message : On(ha.Messages(), "homeassistant/device/")) {
    const auto config = nlohmann::json::parse(message.payload);
    for (const auto& [id, component] : config.at("components").items()) {
      if (!id.ends_with("_ringing") && !id.ends_with("_state")) continue;
      // Line 2 rang in SetUp; line 1 has not.
      expected[component["state_topic"]] = id.find("_line2_") != std::string::npos ? "ringing" : "idle";
    }
  }
  ASSERT_EQ(expected.size(), 2u);

  TestConsumer reader(broker.Port(), {"kestrune/office/line/+/+/state"}, "line-reader");
  ASSERT_TRUE(reader.WaitFor([&](const auto& m) { return m.size() >= expected.size(); }, 10s));
  std::map<std::string, std::string> retained;
  for (const Received& message : reader.Messages()) {
    EXPECT_TRUE(message.retain);
    retained[message.topic] = nlohmann::json::parse(message.payload)["state"];
  }
  EXPECT_EQ(retained, expected);
}

// An outgoing call first after a start: no caller yet, and the sensor's value is
// empty, never Python's "None" from a null.
TEST_F(DiscoveryTest, TheLastCallerIsAStringWhenTheFirstCallIsOutgoing) {
  calls::Call call = CallUpdates(1, 1)[0];
  call.direction = calls::Direction::Out;
  call.number.clear();
  call.name.clear();
  call.dialled = "02188881234";
  Store(*site->log, *site->publisher, call);
  TestConsumer reader(broker.Port(), {"kestrune/office/last_call"}, "last-call-reader");
  ASSERT_TRUE(reader.WaitFor([](const auto& m) { return !m.empty(); }, 10s));
  const auto lastCall = nlohmann::json::parse(reader.Messages().back().payload);
  EXPECT_EQ(lastCall["caller"], "");
  EXPECT_EQ(lastCall["result"], "answered");
}

TEST_F(DiscoveryTest, BoxDeviceHangsOffTheServiceDevice) {
  TestConsumer ha(broker.Port(), {"homeassistant/#"}, "ha-via");
  ASSERT_TRUE(ha.WaitFor([](const auto& m) { return CountDiscovery(m) >= 2; }, 10s));
  std::string serviceId, via;
  for (const Received& message : On(ha.Messages(), "homeassistant/device/")) {
    const auto dev = nlohmann::json::parse(message.payload)["dev"];
    if (dev.contains("via_device")) {
      via = dev["via_device"];
    } else {
      serviceId = dev["ids"][0];
    }
  }
  EXPECT_FALSE(serviceId.empty());
  EXPECT_EQ(via, serviceId);
}

TEST_F(DiscoveryTest, DiscoveryIsSentAgainWhenHomeAssistantComesOnline) {
  TestConsumer ha(broker.Port(), {"homeassistant/device/#"}, "ha-birth");
  ASSERT_TRUE(ha.WaitFor([](const auto& m) { return CountDiscovery(m) >= 2; }, 10s));
  const size_t before = CountDiscovery(ha.Messages());
  ha.Publish("homeassistant/status", "online");
  EXPECT_TRUE(ha.WaitFor([&](const auto& m) { return CountDiscovery(m) >= before + 2; }, 10s));
}

TEST_F(DiscoveryTest, AStrayMessageIsReportedAndIgnored) {
  TestConsumer ha(broker.Port(), {"homeassistant/device/#"}, "ha-stray");
  ASSERT_TRUE(ha.WaitFor([](const auto& m) { return CountDiscovery(m) >= 2; }, 10s));
  ha.Publish("homeassistant/status", "{\"not\": \"a birth message\"}\x01");
  ASSERT_TRUE(ha.WaitFor([&](const auto&) {
    return site->Health()["mqtt"]["last_problem"].is_string();
  }, 10s));
  const std::string problem = site->Health()["mqtt"]["last_problem"];
  EXPECT_NE(problem.find("homeassistant/status"), std::string::npos) << problem;
  EXPECT_EQ(problem.find('\x01'), std::string::npos);
  EXPECT_EQ(site->Health()["mqtt"]["state"], "connected");

  // A flood of them: still connected, and the terminal gets a line now and then.
  for (int i = 0; i < 500; ++i) ha.Publish("homeassistant/status", "junk " + std::to_string(i));
  ASSERT_TRUE(ha.WaitFor([&](const auto&) {
    return site->Health()["mqtt"]["last_problem"].get<std::string>().find("junk 499") != std::string::npos;
  }, 10s));
  size_t lines = 0;
  for (const std::string& line : site->Said()) lines += line.find("ignored a message") != std::string::npos;
  EXPECT_LT(lines, 20u);
  EXPECT_EQ(site->Health()["mqtt"]["state"], "connected");
}

TEST_F(DiscoveryTest, StatusBoxAndLineStateAreRetainedForLateReaders) {
  TestConsumer consumer(broker.Port(), {"kestrune/office/+", "kestrune/office/box/#",
                                        "kestrune/office/line/#"}, "late-reader");
  ASSERT_TRUE(consumer.WaitFor([](const auto& m) { return m.size() >= 3; }, 10s));
  std::map<std::string, std::string> retained;
  for (const Received& message : consumer.Messages())
    if (message.retain) retained[message.topic] = message.payload;
  EXPECT_EQ(retained["kestrune/office/status"], "online");
  bool box = false, line = false;
  for (const auto& [topic, payload] : retained) {
    if (topic.starts_with("kestrune/office/box/")) {
      box = true;
      EXPECT_EQ(nlohmann::json::parse(payload)["lines"], 2);
      EXPECT_EQ(topic.find(':'), std::string::npos);  // the identity made topic-safe
    }
    if (topic.ends_with("/2/state")) {
      line = true;
      EXPECT_EQ(nlohmann::json::parse(payload)["state"], "ringing");
    }
  }
  EXPECT_TRUE(box);
  EXPECT_TRUE(line);
}

TEST_F(DiscoveryTest, TheWillSaysOfflineWhenThePublisherVanishesAndStopSaysItToo) {
  TestConsumer watcher(broker.Port(), {"kestrune/office/status"}, "will-watcher");
  ASSERT_TRUE(watcher.WaitFor([](const auto& m) { return !m.empty() && m.back().payload == "online"; }, 10s));
  site.reset();  // a clean stop publishes offline itself (no will on a clean disconnect)
  EXPECT_TRUE(watcher.WaitFor([](const auto& m) { return m.back().payload == "offline"; }, 10s));
}

}  // namespace
}  // namespace kestrune::mqtt::test
