// The publisher against a real mosquitto: delivery once and in order, outages,
// a killed service, several sites, and what Home Assistant is sent.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "tests/service/mqtt/Calls.h"
#include "tests/service/mqtt/Publishers.h"
#include "tests/service/mqtt/TestBroker.h"
#include "tests/service/mqtt/TestConsumer.h"

extern char** environ;

namespace kestrune::mqtt::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::pair<std::string, int64_t>> Keys(const std::vector<calls::Call>& updates) {
  std::vector<std::pair<std::string, int64_t>> keys;
  for (const calls::Call& call : updates) keys.emplace_back(call.id, call.update);
  return keys;
}

auto HasCalls(const std::string& topic, size_t count) {
  return [topic, count](const std::vector<Received>& messages) {
    return DistinctCallUpdates(messages, topic).size() >= count;
  };
}

bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class PublisherTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestBroker broker;
  void SetUp() override { broker.Start(); }
};

TEST_F(PublisherTest, EveryCallUpdateArrivesOnceAndInOrderAndLeavesTheOutbox) {
  TestConsumer consumer(broker.Port(), {"kestrune/+/calls"}, "consumer-order");
  PublisherUnderTest site(TestSettings(broker.Url(), "office"), dir.File("calls.db"));
  const auto updates = CallUpdates(60, 4);
  for (const calls::Call& call : updates) Store(*site.log, *site.publisher, call);

  ASSERT_TRUE(consumer.WaitFor(HasCalls("kestrune/office/calls", updates.size()), 20s));
  EXPECT_EQ(DistinctCallUpdates(consumer.Messages(), "kestrune/office/calls"), Keys(updates));
  EXPECT_TRUE(Eventually([&] { return site.Depth() == 0; }, 10s)) << site.Depth();
  for (const Received& message : consumer.Messages()) EXPECT_FALSE(message.retain);
}

TEST_F(PublisherTest, ANameThatIsNotUtf8IsSentWithReplacementCharacters) {
  TestConsumer consumer(broker.Port(), {"kestrune/+/calls"}, "consumer-utf8");
  PublisherUnderTest site(TestSettings(broker.Url(), "office"), dir.File("calls.db"));
  calls::Call call = CallUpdates(1, 1)[0];
  call.name = "S\xe4ra \xff";  // Latin-1 from an old exchange, and a stray byte
  Store(*site.log, *site.publisher, call);
  ASSERT_TRUE(consumer.WaitFor(HasCalls("kestrune/office/calls", 1), 10s));
  const auto json = nlohmann::json::parse(consumer.Messages()[0].payload);
  EXPECT_EQ(json["name"], "S\uFFFDra \uFFFD");
}

TEST_F(PublisherTest, NothingIsLostWhileTheBrokerIsAwayAndHealthSaysSo) {
  TestConsumer consumer(broker.Port(), {"kestrune/+/calls"}, "consumer-outage");
  PublisherUnderTest site(TestSettings(broker.Url(), "office"), dir.File("calls.db"));
  const auto updates = CallUpdates(90, 3);
  const size_t third = updates.size() / 3;
  for (size_t i = 0; i < third; ++i) Store(*site.log, *site.publisher, updates[i]);
  ASSERT_TRUE(consumer.WaitFor(HasCalls("kestrune/office/calls", third), 20s));

  broker.Stop();
  for (size_t i = third; i < 2 * third; ++i) Store(*site.log, *site.publisher, updates[i]);
  ASSERT_TRUE(Eventually([&] { return site.Health()["mqtt"]["state"] != "connected"; }, 5s));
  EXPECT_GE(site.Depth(), third);
  EXPECT_GE(site.Health()["mqtt"]["outbox_depth"].get<size_t>(), third);
  std::this_thread::sleep_for(2s);  // several reconnection attempts fail meanwhile

  broker.Start();
  for (size_t i = 2 * third; i < updates.size(); ++i) Store(*site.log, *site.publisher, updates[i]);
  ASSERT_TRUE(consumer.WaitFor(HasCalls("kestrune/office/calls", updates.size()), 30s))
      << DistinctCallUpdates(consumer.Messages(), "kestrune/office/calls").size();
  EXPECT_EQ(DistinctCallUpdates(consumer.Messages(), "kestrune/office/calls"), Keys(updates));
  EXPECT_TRUE(Eventually([&] { return site.Depth() == 0; }, 10s));
  EXPECT_EQ(site.Health()["mqtt"]["state"], "connected");

  const auto said = site.Said();
  EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& line) {
    return line.find("lost the connection") != std::string::npos ||
           line.find("cannot connect") != std::string::npos;
  })) << testing::PrintToString(said);
}

TEST_F(PublisherTest, CallsLeftInTheOutboxOfAKilledServiceGoOutAfterItsRestart) {
  const std::string db = dir.File("calls.db");
  // A service that cannot reach its broker stores 40 updates, then is killed.
  const std::string port = std::to_string(FreeLoopbackPort());
  const char* argv[] = {KESTRUNE_OUTBOX_WRITER, db.c_str(), port.c_str(), "40", nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, KESTRUNE_OUTBOX_WRITER, nullptr, nullptr,
                          const_cast<char**>(argv), environ), 0);
  ASSERT_TRUE(Eventually([&] { return ReadFile(db + ".stored") == "40"; }, 20s));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);

  TestConsumer consumer(broker.Port(), {"kestrune/+/calls"}, "consumer-restart");
  PublisherUnderTest site(TestSettings(broker.Url(), "office"), db);
  ASSERT_TRUE(consumer.WaitFor(HasCalls("kestrune/office/calls", 40), 20s));
  EXPECT_TRUE(Eventually([&] { return site.Depth() == 0; }, 10s));
}

TEST_F(PublisherTest, OneConsumerSeesTheCallsOfTwoSites) {
  TestConsumer consumer(broker.Port(), {"kestrune/+/calls"}, "consumer-sites");
  PublisherUnderTest north(TestSettings(broker.Url(), "north"), dir.File("north.db"));
  PublisherUnderTest south(TestSettings(broker.Url(), "south"), dir.File("south.db"));
  const auto northCalls = CallUpdates(10, 3, "box-n");
  const auto southCalls = CallUpdates(12, 2, "box-s");
  std::thread a([&] { for (const auto& call : northCalls) Store(*north.log, *north.publisher, call); });
  std::thread b([&] { for (const auto& call : southCalls) Store(*south.log, *south.publisher, call); });
  a.join();
  b.join();
  ASSERT_TRUE(consumer.WaitFor(
      [&](const std::vector<Received>& messages) {
        return DistinctCallUpdates(messages, "kestrune/north/calls").size() == northCalls.size() &&
               DistinctCallUpdates(messages, "kestrune/south/calls").size() == southCalls.size();
      },
      20s));
  EXPECT_EQ(DistinctCallUpdates(consumer.Messages(), "kestrune/north/calls"), Keys(northCalls));
  EXPECT_EQ(DistinctCallUpdates(consumer.Messages(), "kestrune/south/calls"), Keys(southCalls));
}

TEST_F(PublisherTest, RawEventsGoFirstWhenTheOutboxOutgrowsItsBound) {
  MqttSettings settings = TestSettings("mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort()), "office");
  settings.outboxMax = 100;
  PublisherUnderTest site(settings, dir.File("calls.db"));
  const auto updates = CallUpdates(30, 2);
  for (const calls::Call& call : updates) Store(*site.log, *site.publisher, call);
  for (int i = 0; i < 300; ++i) site.publisher->OnEvent({{"event", "ring"}, {"n", i}});
  ASSERT_TRUE(Eventually([&] { return site.Depth() == 100; }, 10s)) << site.Depth();
  size_t callRows = 0;
  for (const calls::OutboxRow& row : site.log->OutboxPeek(1000)) callRows += row.message.isCallUpdate;
  EXPECT_EQ(callRows, updates.size());
  EXPECT_TRUE(Eventually([&] {
    const auto said = site.Said();
    return std::any_of(said.begin(), said.end(), [](const std::string& line) {
      return line.find("outbox_max") != std::string::npos;
    });
  }, 5s));
}

}  // namespace
}  // namespace kestrune::mqtt::test
