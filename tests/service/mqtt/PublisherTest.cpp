// SPDX-License-Identifier: Apache-2.0
// The publisher against a real mosquitto: delivery once and in order, outages,
// a killed service, several sites, and what Home Assistant is sent.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "contacts/ContactStore.h"
#include "contacts/LiveCallerNames.h"
#include "tests/service/mqtt/Calls.h"
#include "tests/service/mqtt/Publishers.h"
#include "tests/service/mqtt/TestBroker.h"
#include "tests/service/mqtt/TestConsumer.h"
#include "tests/support/Tmpfs.h"
#include "tests/support/FillDisk.h"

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

// The call message is the API's call JSON: the note the call has at that update.
TEST_F(PublisherTest, ACallMessageCarriesTheCallsNoteAsItIsAtThatUpdate) {
  TestConsumer consumer(broker.Port(), {"kestrune/+/calls"}, "consumer-note");
  PublisherUnderTest site(TestSettings(broker.Url(), "office"), dir.File("calls.db"));
  const auto updates = CallUpdates(1, 3);
  Store(*site.log, *site.publisher, updates[0]);
  ASSERT_TRUE(site.log->SetNote(updates[0].id, "call back about the invoice, \u0641\u0631\u062f\u0627"));
  Store(*site.log, *site.publisher, updates[1]);
  ASSERT_TRUE(site.log->SetNote(updates[0].id, ""));
  Store(*site.log, *site.publisher, updates[2]);
  ASSERT_TRUE(consumer.WaitFor(HasCalls("kestrune/office/calls", 3), 10s));
  std::map<int64_t, nlohmann::json> notes;
  for (const Received& message : consumer.Messages()) {
    const auto json = nlohmann::json::parse(message.payload);
    notes[json["update"].get<int64_t>()] = json.value("note", nlohmann::json());
  }
  EXPECT_EQ(notes, (std::map<int64_t, nlohmann::json>{
                       {1, ""}, {2, "call back about the invoice, \u0641\u0631\u062f\u0627"}, {3, ""}}));
}

// Every message about a call names the caller from the phone book as it is at
// that update, the network's name staying in "name": a contact added by another
// connection (as the CLI or the API add them) names the caller's next update.
TEST_F(PublisherTest, EveryMessageAboutACallNamesTheCallerFromThePhoneBookAsItIsNow) {
  const std::string db = dir.File("calls.db");
  { calls::CallLog created(db); }
  contacts::LiveCallerNames names(db, [](const std::string& w) { ADD_FAILURE() << w; });
  contacts::ContactStore book(db);
  const auto add = [&book](const std::string& name, const std::string& number) {
    contacts::Contact contact;
    contact.name = name;
    contact.numbers.push_back({number, "", "", contacts::Label::Work});
    book.Add(contact);
  };
  add("Sara Ahmadi", "+98 912 100 0000");
  TestConsumer consumer(broker.Port(), {"kestrune/office/#"}, "consumer-names");
  PublisherUnderTest site(TestSettings(broker.Url(), "office"), db,
                          [&names](const calls::Call& call) { return names.Json(call); });
  // Line events go out live only: wait for the publisher's session.
  ASSERT_TRUE(consumer.WaitFor([](const auto& m) {
    return std::any_of(m.begin(), m.end(), [](const Received& r) { return r.payload == "online"; });
  }, 10s));
  const auto updates = CallUpdates(2, 2);  // 09121000000 on line 1, then 09121000001 on line 2
  Store(*site.log, *site.publisher, updates[0]);
  site.publisher->OnLineState("box-1", 1, "ringing", &updates[0]);
  Store(*site.log, *site.publisher, updates[2]);
  add("Reza Karimi", "09121000001");
  Store(*site.log, *site.publisher, updates[3]);

  // topic, or calls topic and "#update" -> payload
  const auto latestOf = [](const std::vector<Received>& messages) {
    std::map<std::string, nlohmann::json> latest;
    for (const Received& r : messages) {
      if (r.payload.empty() || r.payload[0] != '{') continue;
      const auto json = nlohmann::json::parse(r.payload);
      latest[r.topic == "kestrune/office/calls" ? json["id"].get<std::string>() + "#" + json["update"].dump()
                                                : r.topic] = json;
    }
    return latest;
  };
  const struct {
    const char* what;
    std::string key;
    nlohmann::json contactName;  // null: no contact
  } cases[] = {
      {"a call message", updates[0].id + "#1", "Sara Ahmadi"},
      {"its line event", "kestrune/office/line/box-1/1/event", "Sara Ahmadi"},
      {"its line state", "kestrune/office/line/box-1/1/state", "Sara Ahmadi"},
      {"a number not in the phone book", updates[2].id + "#1", nullptr},
      {"that number's next update, after its contact was added", updates[3].id + "#2", "Reza Karimi"},
      {"the last caller", "kestrune/office/last_call", "Reza Karimi"},
  };
  // Call messages come from the outbox, retained states and line events go out
  // live: either may arrive first, and a topic's latest message may still be
  // one about the call before (the last caller): wait for each case's name.
  const auto named = [](const nlohmann::json& message) {
    return message.contains("contact") && message["contact"].is_object() ? message["contact"]["name"]
                                                                         : nlohmann::json();
  };
  ASSERT_TRUE(consumer.WaitFor([&](const auto& m) {
    const auto latest = latestOf(m);
    return std::all_of(std::begin(cases), std::end(cases), [&](const auto& c) {
      return latest.contains(c.key) && named(latest.at(c.key)) == c.contactName;
    });
  }, 10s));
  auto latest = latestOf(consumer.Messages());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(latest.contains(c.key)) << c.key;
    const nlohmann::json& message = latest[c.key];
    if (c.contactName.is_null()) {
      EXPECT_TRUE(message["contact"].is_null()) << message;
    } else {
      EXPECT_EQ(message["contact"]["name"], c.contactName) << message;
      EXPECT_EQ(message["contact"]["label"], "work");
    }
    EXPECT_TRUE(message["name"].get<std::string>().starts_with("Caller ")) << message;
  }
  // Home Assistant's sensor shows the phone book's name first.
  EXPECT_EQ(latest["kestrune/office/last_call"]["caller"], "Reza Karimi");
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
  })) << ::testing::PrintToString(said);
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

// "name=size" of each file in a folder, for a failure's message.
std::string FileSizes(const std::string& folder) {
  std::string sizes;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    sizes += " " + entry.path().filename().string() + "=" + std::to_string(entry.file_size());
  return sizes;
}

// While the disk is full the log keeps call updates in memory, one entry per call;
// raw events wait in the publisher's queue, bounded by outbox_max with the call
// updates counted in, instead of adding an entry to the log's memory per batch.
TEST_F(PublisherTest, AFullDiskHoldsRawEventsWithinOutboxMaxAndCallUpdatesFirst) {
  // Room for what the held updates add to the WAL once the disk takes them:
  // should they fill it again, the checkpoint that would shrink the WAL has no
  // room to grow the database either.
  kestrune::testing::Tmpfs small(dir.File("small"), "size=4m");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  MqttSettings settings =
      TestSettings("mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort()), "office");
  settings.outboxMax = 100;
  PublisherUnderTest site(settings, dir.File("small") + "/calls.db");
  FillDisk(dir.File("small") + "/filler");
  const auto updates = CallUpdates(30, 2);
  for (const calls::Call& call : updates) Store(*site.log, *site.publisher, call);
  ASSERT_EQ(site.log->PendingCount(), 30u);  // the disk takes none of them
  const int events = 1000;
  for (int i = 0; i < events; ++i) {
    site.publisher->OnEvent({{"event", "ring"}, {"n", i}});
    if (i % 10 == 0) std::this_thread::sleep_for(1ms);  // many batches, as a live box sends
  }
  // The queue settles at what outbox_max leaves beside the call updates; the rest is
  // dropped, oldest first, and counted.
  ASSERT_TRUE(Eventually([&] {
    return site.Health()["mqtt"]["events_waiting"].get<size_t>() + site.log->PendingCount() <=
           settings.outboxMax;
  }, 10s)) << site.Health().dump() << " pending " << site.log->PendingCount();
  EXPECT_LE(site.log->PendingCount(), 30u + 1);  // the calls, and at most one batch of events
  EXPECT_GE(site.Health()["mqtt"]["dropped_events"].get<size_t>(), events - 2 * settings.outboxMax);

  std::filesystem::remove(dir.File("small") + "/filler");
  ASSERT_TRUE(Eventually([&] {
    return site.log->PendingCount() == 0 && site.Health()["mqtt"]["events_waiting"] == 0;
  }, 20s)) << site.Health().dump() << " pending " << site.log->PendingCount() << "; files:"
            << FileSizes(dir.File("small"));
  size_t callRows = 0;
  nlohmann::json newest;
  for (const calls::OutboxRow& row : site.log->OutboxPeek(10000)) {
    callRows += row.message.isCallUpdate;
    if (!row.message.isCallUpdate) newest = nlohmann::json::parse(row.message.payload);
  }
  EXPECT_EQ(callRows, updates.size());
  EXPECT_EQ(newest["n"], events - 1);
}

// What an earlier run left retained (it was killed mid-call, or its box has gone
// since) is set right when the publisher connects: a box it does not have is not
// connected, every line it does not know is idle, the lines of its own boxes idle
// until they say otherwise; an unreadable state under its prefix is cleared.
TEST_F(PublisherTest, StatesAnEarlierRunLeftRetainedAreSetRightOnConnect) {
  const std::string gone = "kestrune/office/line/gone-box/1/state";
  const std::string mine = "kestrune/office/line/box-1/2/state";
  const std::string junk = "kestrune/office/line/junk/1/state";
  {
    TestConsumer earlier(broker.Port(), {"kestrune/office/#"}, "earlier-run");
    const auto inCall = [](const std::string& box, int line) {
      return nlohmann::json{{"box", box}, {"line", line}, {"state", "in-call"}, {"call_id", "c1"},
                            {"number", "0912"}, {"name", "Sara"}, {"direction", "in"}}.dump();
    };
    earlier.Publish(gone, inCall("gone-box", 1), true);
    earlier.Publish(mine, inCall("box-1", 2), true);
    earlier.Publish(junk, "not a line state", true);
    const nlohmann::json goneBox = {{"identity", "gone-box"}, {"connected", true}, {"lines", 1}};
    earlier.Publish("kestrune/office/box/gone-box/status", goneBox.dump(), true);
    ASSERT_TRUE(earlier.WaitFor([](const auto& m) { return m.size() >= 4; }, 10s));
  }

  PublisherUnderTest site(TestSettings(broker.Url(), "office"), dir.File("calls.db"));
  service::BoxInfo box;
  box.identity = "box-1";
  box.slot = 1;
  box.lines = 2;
  site.publisher->OnBoxChange(box);
  const auto settled = [&](const std::vector<Received>& m) {
    std::map<std::string, std::string> retained;
    for (const Received& message : m) retained[message.topic] = message.payload;
    const auto state = [&](const std::string& topic) {
      const auto json = nlohmann::json::parse(retained[topic], nullptr, false);
      return json.is_object() ? json.value("state", "") : "";
    };
    const auto boxJson =
        nlohmann::json::parse(retained["kestrune/office/box/gone-box/status"], nullptr, false);
    return state(gone) == "idle" && state(mine) == "idle" && retained[junk].empty() &&
           boxJson.is_object() && boxJson.value("connected", true) == false;
  };
  TestConsumer watcher(broker.Port(), {"kestrune/office/#"}, "watcher");
  ASSERT_TRUE(watcher.WaitFor(settled, 10s));

  // What the broker now holds, as a reader that comes later gets it.
  TestConsumer later(broker.Port(), {"kestrune/office/#"}, "later-reader");
  ASSERT_TRUE(later.WaitFor(settled, 10s));
  for (const Received& message : later.Messages()) {
    EXPECT_TRUE(message.retain) << message.topic;
    EXPECT_NE(message.topic, junk);
    if (message.topic != gone) continue;
    const auto state = nlohmann::json::parse(message.payload);
    EXPECT_EQ(state["box"], "gone-box");
    EXPECT_EQ(state["call_id"], nullptr);
  }
}

}  // namespace
}  // namespace kestrune::mqtt::test
