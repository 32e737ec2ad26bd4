// SPDX-License-Identifier: Apache-2.0
// `kestrune serve --config` with an [mqtt] table, as a process playing the demo:
// the calls reach a consumer, through a broker outage and through a kill -9.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "calls/CallLog.h"
#include "tests/service/mqtt/Calls.h"
#include "tests/service/mqtt/TestBroker.h"
#include "tests/service/mqtt/TestConsumer.h"

extern char** environ;

namespace kestrune::mqtt::test {
namespace {

using namespace std::chrono_literals;

class Serve {
 public:
  Serve(const TempDir& dir, const std::string& config, const std::string& name) {
    const std::string file = dir.File(name + ".toml");
    WriteFile(file, config);
    out_ = dir.File(name + ".out");
    const std::string listen = "127.0.0.1:" + std::to_string(port_);
    const std::string db = dir.File("calls.db");
    const char* argv[] = {KESTRUNE_CLI_PATH, "serve", "--config", file.c_str(), "--db", db.c_str(),
                          "--listen", listen.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (::posix_spawn(&pid_, KESTRUNE_CLI_PATH, &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Serve() { End(SIGKILL); }
  void End(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string Output() const { return ReadFile(out_); }

  // The value of the sample `name` (with its labels, as written) on GET /metrics;
  // nothing when the service does not answer or shows no such sample.
  std::optional<double> Metric(const std::string& name) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                  "\r\nConnection: close\r\n\r\n";
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char chunk[4096];
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) response.append(chunk, static_cast<size_t>(n));
      }
    }
    ::close(fd);
    const size_t at = response.find("\n" + name + " ");
    if (response.rfind("HTTP/1.1 200", 0) != 0 || at == std::string::npos) return std::nullopt;
    return std::stod(response.substr(at + name.size() + 2));
  }

  // Polls /metrics until every sample has its value.
  bool WaitForMetrics(const std::map<std::string, std::function<bool(double)>>& wanted,
                      std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      if (std::all_of(wanted.begin(), wanted.end(), [&](const auto& w) {
            const auto value = Metric(w.first);
            return value && w.second(*value);
          }))
        return true;
      std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

 private:
  int port_ = FreeLoopbackPort();
  pid_t pid_ = -1;
  std::string out_;
};

std::string Config(const TestBroker& broker, const std::string& site) {
  return "demo = true\n[mqtt]\nurl = \"" + broker.Url() + "\"\nsite = \"" + site + "\"\n";
}

// Every update of every call in the log, 1..n in order, among what the consumer got.
void ExpectEveryUpdateOfTheLog(const std::string& db, const std::vector<Received>& messages,
                               const std::string& topic) {
  std::map<std::string, std::vector<int64_t>> seen;
  for (const auto& [id, update] : DistinctCallUpdates(messages, topic)) seen[id].push_back(update);
  calls::CallLog log(db);
  const auto calls = log.Query({}).calls;
  ASSERT_FALSE(calls.empty());
  for (const calls::Call& call : calls) {
    std::vector<int64_t> all;
    for (int64_t u = 1; u <= call.update; ++u) all.push_back(u);
    EXPECT_EQ(seen[call.id], all) << call.id;
  }
  EXPECT_EQ(log.OutboxDepth(), 0u);
}

TEST(ServeTest, TheDemosCallsReachTheBrokerThroughAnOutage) {
  TestBroker broker;
  broker.Start();
  TempDir dir;
  TestConsumer consumer(broker.Port(), {"kestrune/+/calls", "kestrune/office/status"}, "serve-consumer");
  Serve serve(dir, Config(broker, "office"), "serve");
  ASSERT_TRUE(consumer.WaitFor([](const auto& m) {
    return !DistinctCallUpdates(m, "kestrune/office/calls").empty();
  }, 30s)) << serve.Output();

  broker.Stop();
  std::this_thread::sleep_for(8s);  // the demo goes on; its updates wait in the outbox
  auto is = [](double want) { return [want](double value) { return value == want; }; };
  EXPECT_TRUE(serve.WaitForMetrics({{"kestrune_mqtt_broker_connected", is(0)},
                                    {"kestrune_mqtt_broker_state{state=\"connected\"}", is(0)},
                                    {"kestrune_mqtt_outbox_depth", [](double depth) { return depth > 0; }}},
                                   20s))
      << serve.Output();
  broker.Start();
  std::this_thread::sleep_for(12s);
  EXPECT_TRUE(serve.WaitForMetrics({{"kestrune_mqtt_broker_connected", is(1)},
                                    {"kestrune_mqtt_broker_state{state=\"connected\"}", is(1)},
                                    {"kestrune_mqtt_broker_state{state=\"down\"}", is(0)},
                                    {"kestrune_mqtt_outbox_depth", is(0)}},
                                   20s))
      << serve.Output();
  serve.End(SIGTERM);

  const std::string output = serve.Output();
  EXPECT_NE(output.find("mqtt: connected to " + broker.Url()), std::string::npos) << output;
  EXPECT_NE(output.find("mqtt: lost the connection"), std::string::npos) << output;
  ExpectEveryUpdateOfTheLog(dir.File("calls.db"), consumer.Messages(), "kestrune/office/calls");
  const auto messages = consumer.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().topic, "kestrune/office/status");
  EXPECT_EQ(messages.back().payload, "offline");
}

// The call updates waiting in a log's outbox, read without opening the log as a
// writer would (which would close the calls the killed service left open).
std::set<std::pair<std::string, int64_t>> WaitingCallUpdates(const std::string& path) {
  std::set<std::pair<std::string, int64_t>> waiting;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT payload FROM outbox WHERE is_call_update", -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
      const auto json = nlohmann::json::parse(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
      waiting.emplace(json.at("id"), json.at("update"));
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return waiting;
}

TEST(ServeTest, UpdatesLeftInTheOutboxOfAKilledServiceGoOutAfterItsRestart) {
  TestBroker broker;  // not started: every update stays in the outbox
  TempDir dir;
  {
    Serve serve(dir, Config(broker, "office"), "first");
    std::this_thread::sleep_for(8s);
    serve.End(SIGKILL);
  }
  const std::set<std::pair<std::string, int64_t>> waiting = WaitingCallUpdates(dir.File("calls.db"));
  ASSERT_FALSE(waiting.empty());

  broker.Start();
  TestConsumer consumer(broker.Port(), {"kestrune/+/calls"}, "restart-consumer");
  Serve again(dir, "demo = false\n[mqtt]\nurl = \"" + broker.Url() + "\"\nsite = \"office\"\n", "second");
  EXPECT_TRUE(consumer.WaitFor([&](const auto& m) {
    return DistinctCallUpdates(m, "kestrune/office/calls").size() >= waiting.size();
  }, 20s)) << again.Output();
  again.End(SIGTERM);
  const auto received = DistinctCallUpdates(consumer.Messages(), "kestrune/office/calls");
  for (const auto& key : waiting)
    EXPECT_NE(std::find(received.begin(), received.end(), key), received.end()) << key.first;
  // The call in progress at the kill, closed as interrupted by the restart,
  // reaches the consumers too.
  calls::CallLog log(dir.File("calls.db"));
  int interrupted = 0;
  calls::CallQuery all;
  all.limit = 1000;
  for (const calls::Call& call : log.Query(all).calls) {
    if (call.result != calls::CallResult::Interrupted) continue;
    ++interrupted;
    const std::pair<std::string, int64_t> key{call.id, call.update};
    EXPECT_NE(std::find(received.begin(), received.end(), key), received.end()) << call.id;
  }
  EXPECT_GE(interrupted, 1);
}

// A service killed while a line is in a call leaves that state retained; the next
// run (here without the box) sets it right when it connects, so that nobody sees a
// call in progress that ended long ago.
TEST(ServeTest, ALineLeftInACallByAKilledServiceIsIdleAfterTheRestart) {
  TestBroker broker;
  broker.Start();
  TempDir dir;
  TestConsumer consumer(broker.Port(), {"kestrune/office/line/+/+/state"}, "line-consumer");
  const auto inCallTopic = [](const std::vector<Received>& messages) {
    for (const Received& message : messages)
      if (nlohmann::json::parse(message.payload)["state"] == "in-call") return message.topic;
    return std::string();
  };
  {
    Serve serve(dir, Config(broker, "office"), "first");
    ASSERT_TRUE(consumer.WaitFor([&](const auto& m) { return !inCallTopic(m).empty(); }, 30s))
        << serve.Output();
    serve.End(SIGKILL);
  }
  const std::string topic = inCallTopic(consumer.Messages());
  const auto stateOn = [&](const std::vector<Received>& messages) {
    std::string state;
    for (const Received& message : messages)
      if (message.topic == topic) state = nlohmann::json::parse(message.payload)["state"];
    return state;
  };
  {
    TestConsumer before(broker.Port(), {topic}, "before-restart");
    ASSERT_TRUE(before.WaitFor([&](const auto& m) { return !stateOn(m).empty(); }, 10s));
    ASSERT_EQ(stateOn(before.Messages()), "in-call");  // what the killed run left behind
  }

  Serve again(dir, "demo = false\n[mqtt]\nurl = \"" + broker.Url() + "\"\nsite = \"office\"\n",
              "second");
  EXPECT_TRUE(consumer.WaitFor([&](const auto& m) { return stateOn(m) == "idle"; }, 20s))
      << again.Output();
  TestConsumer after(broker.Port(), {topic}, "after-restart");
  EXPECT_TRUE(after.WaitFor([&](const auto& m) { return stateOn(m) == "idle"; }, 10s));
  again.End(SIGTERM);
}

}  // namespace
}  // namespace kestrune::mqtt::test
