// SPDX-License-Identifier: Apache-2.0
#include "service/StreamHub.h"

#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "calls/CallJson.h"
#include "calls/Uuid.h"
#include "contacts/ContactStore.h"
#include "contacts/LiveCallerNames.h"
#include "service/ServiceCore.h"

namespace kestrune::service {
namespace {

constexpr std::int64_t kRunStart = 1797000000000;

class Collector : public StreamSubscriber {
 public:
  // A batch holds whole frames, each ending in a blank line.
  void Deliver(const Frame& batch, std::size_t count) override {
    std::size_t split = 0;
    for (std::size_t at = 0, end; (end = batch->find("\n\n", at)) != std::string::npos; at = end + 2, ++split)
      frames.push_back(batch->substr(at, end + 2 - at));
    EXPECT_EQ(split, count) << *batch;
  }
  void Finish() override { finished = true; }
  std::vector<std::string> frames;
  bool finished = false;
};

std::int64_t IdOf(const std::string& frame) {
  return frame.rfind("id: ", 0) == 0 ? std::stoll(frame.substr(4)) : -1;
}

class StreamHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("kestrune-hub-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    log_ = std::make_unique<calls::CallLog>((folder_ / "calls.db").string());
  }
  void TearDown() override {
    log_.reset();
    std::filesystem::remove_all(folder_);
  }
  // A call update stored and then reported, as the core does.
  calls::Call Update(StreamHub& hub, const std::string& number, int update,
                     const std::string& id = "") {
    calls::Call call;
    call.id = id.empty() ? calls::NewUuidV7(kRunStart + update) : id;
    call.box = "box";
    call.line = 1;
    call.number = number;
    call.startedAt = kRunStart + update;
    call.update = update;
    hub.OnCallUpdate(call, log_->Store(call));
    hub.OnPassEnd();
    return call;
  }
  // An update stored before the runs a test makes, which a replay for an
  // earlier run's id leaves out.
  void StoreBeforeEveryRun() {
    calls::Call before;
    before.id = calls::NewUuidV7(kRunStart);
    before.box = "box";
    before.number = "000";
    log_->Store(before);
  }
  std::filesystem::path folder_;
  std::unique_ptr<calls::CallLog> log_;
};

// The JSON of a frame's data line.
nlohmann::json DataOf(const std::string& frame) {
  const auto at = frame.find("data: ");
  return nlohmann::json::parse(frame.substr(at + 6, frame.find('\n', at) - at - 6));
}

// Every call a client is shown (live, on a line, in a replay, in the snapshot)
// carries the phone book's contact as it is at that update: a contact added by
// another connection, as the CLI or the API would, names the next update.
TEST_F(StreamHubTest, EveryCallCarriesItsContactFromThePhoneBookAsItIsNow) {
  contacts::LiveCallerNames names(log_->Path(), [](const std::string& w) { ADD_FAILURE() << w; });
  StreamHub hub(*log_, kRunStart, {.window = 64},
                [&names](const calls::Call& call) { return names.Json(call); });
  auto client = std::make_shared<Collector>();
  hub.Subscribe(client, std::nullopt);
  contacts::ContactStore book(log_->Path());

  const calls::Call unknown = Update(hub, "09121234567", 1);
  contacts::Contact sara;
  sara.name = "Sara Ahmadi";
  sara.numbers.push_back({"+98 912 123 4567", "", "", contacts::Label::Mobile});
  book.Add(sara);
  const calls::Call named = Update(hub, "09121234567", 2, unknown.id);
  hub.OnLineState("box", 1, "ringing", &named);
  hub.OnPassEnd();
  const std::string seen = std::to_string(hub.FirstId());
  for (int i = 0; i < 70; ++i) hub.OnEvent({{"n", i}});  // the calls leave the window
  const auto snapshot = DataOf(*hub.Snapshot(
      {{"boxes", nlohmann::json::array()},
       {"lines", {{{"box", "box"}, {"line", 1}, {"state", "ringing"}, {"call", calls::ToJson(named)}}}}}));
  const auto replay = hub.CallsMissedSince(seen);

  ASSERT_GE(client->frames.size(), 3u);
  EXPECT_TRUE(DataOf(client->frames[0])["contact"].is_null()) << client->frames[0];
  const struct {
    const char* where;
    nlohmann::json call;
  } cases[] = {
      {"live update", DataOf(client->frames[1])},
      {"line state", DataOf(client->frames[2])["call"]},
      {"replay", replay.frames.empty() ? nlohmann::json() : DataOf(*replay.frames.back())},
      {"snapshot", snapshot["lines"][0]["call"]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    ASSERT_TRUE(c.call.is_object()) << c.call;
    EXPECT_EQ(c.call["update"], 2);
    EXPECT_EQ(c.call["contact"]["name"], "Sara Ahmadi") << c.call;
    EXPECT_EQ(c.call["contact"]["label"], "mobile");
  }
}

TEST_F(StreamHubTest, ResumeFromTheWindowGivesEveryFrameAfterTheId) {
  StreamHub hub(*log_, kRunStart, {.window = 8});
  for (int i = 0; i < 5; ++i) hub.OnEvent({{"n", i}});
  hub.OnPassEnd();
  const std::int64_t first = hub.FirstId();
  EXPECT_TRUE(hub.CallsMissedSince(std::to_string(first + 1)).frames.empty());
  auto subscriber = std::make_shared<Collector>();
  const auto missed = hub.Subscribe(subscriber, std::to_string(first + 1));
  ASSERT_EQ(missed.size(), 3u);
  EXPECT_EQ(IdOf(*missed[0]), first + 2);
  hub.OnEvent({{"n", 5}});
  EXPECT_TRUE(subscriber->frames.empty());  // not before the pass ends
  hub.OnPassEnd();
  ASSERT_EQ(subscriber->frames.size(), 1u);
  EXPECT_EQ(IdOf(subscriber->frames[0]), first + 5);
}

TEST_F(StreamHubTest, AnIdOlderThanTheWindowGetsTheCallsSinceFromTheLog) {
  StreamHub hub(*log_, kRunStart, {.window = 4});
  Update(hub, "111", 1);
  const std::int64_t seen = hub.FirstId();  // the client saw the first call frame
  const auto second = Update(hub, "222", 2);
  for (int i = 0; i < 10; ++i) hub.OnEvent({{"n", i}});  // pushes the calls out of the window
  const auto replay = hub.CallsMissedSince(std::to_string(seen));
  ASSERT_EQ(replay.frames.size(), 1u);
  EXPECT_NE(replay.frames[0]->find(second.id), std::string::npos);
  EXPECT_EQ(replay.frames[0]->rfind("event: call\n", 0), 0u);  // no id: it is not a live frame
  EXPECT_FALSE(replay.truncated);
}

// A clock reading after `ms`, so that what is stored next is stored later.
std::int64_t After(std::int64_t ms) {
  while (NowUtcMs() <= ms) std::this_thread::yield();
  return NowUtcMs();
}

// An earlier run's id: every update stored since that run began, up to what
// the window gives, each once; the window follows with this run's frames.
TEST_F(StreamHubTest, AnIdOfAnEarlierRunGetsTheCallsSinceThatRunBeganEachOnce) {
  StoreBeforeEveryRun();
  for (const std::size_t window : {std::size_t(64), std::size_t(1)}) {
    SCOPED_TRACE("window " + std::to_string(window));
    std::int64_t earlierId = 0;
    {
      StreamHub earlier(*log_, After(NowUtcMs()), {});
      earlierId = earlier.FirstId();
      Update(earlier, "111", 1, calls::NewUuidV7(NowUtcMs()));
    }
    StreamHub hub(*log_, After(NowUtcMs()), {.window = window});
    Update(hub, "222", 1, calls::NewUuidV7(NowUtcMs()));
    hub.OnEvent({{"n", 1}});
    hub.OnPassEnd();
    const auto replay = hub.CallsMissedSince(std::to_string(earlierId));
    EXPECT_FALSE(replay.truncated);
    std::vector<std::string> numbers;
    for (const auto& frame : replay.frames) numbers.push_back(DataOf(*frame)["number"]);
    for (const auto& frame : hub.Subscribe(std::make_shared<Collector>(), std::to_string(earlierId)))
      if (frame->find("event: call\n") != std::string::npos) numbers.push_back(DataOf(*frame)["number"]);
    EXPECT_EQ(numbers, (std::vector<std::string>{"111", "222"}));
  }
}

TEST_F(StreamHubTest, AnIdNotGivenYetGetsAResetAndNoReplay) {
  StreamHub hub(*log_, kRunStart, {});
  Update(hub, "111", 1);
  Update(hub, "222", 2);
  const std::string future = std::to_string(hub.FirstId() + 1000000);
  const auto replay = hub.CallsMissedSince(future);
  EXPECT_TRUE(replay.frames.empty());
  EXPECT_TRUE(replay.truncated);
  EXPECT_TRUE(hub.Subscribe(std::make_shared<Collector>(), future).empty());
}

// How much replay clients hold: one client gets the oldest frames that fit its
// bound; while clients hold the whole budget unsent, the next one gets none;
// what a client held comes back when it goes.
TEST_F(StreamHubTest, ReplayIsBoundedPerClientAndInTotal) {
  StoreBeforeEveryRun();
  StreamHub probe(*log_, After(NowUtcMs()), {.window = 1});
  std::vector<calls::Call> stored;
  for (int i = 1; i <= 20; ++i) stored.push_back(Update(probe, "0912000" + std::to_string(100 + i), i));
  const std::string seen = std::to_string(probe.FirstId() - 1);  // that run's, before its first frame
  const auto probed = probe.CallsMissedSince(seen);
  ASSERT_EQ(probed.frames.size(), 19u);  // the last is in the window
  const std::size_t frameBytes = probed.frames.front()->size();

  StreamHub hub(*log_, After(NowUtcMs()), {.window = 1, .maxReplayBytes = frameBytes * 5 + frameBytes / 2,
                                       .replayBudgetBytes = frameBytes * 8});
  const auto held = [&] {
    nlohmann::json health;
    hub.AddHealth(health);
    return health["stream"]["replay_bytes_held"].get<std::size_t>();
  };
  auto first = hub.CallsMissedSince(seen);
  ASSERT_EQ(first.frames.size(), 5u);
  EXPECT_TRUE(first.truncated);
  EXPECT_NE(first.frames.front()->find(stored.front().id), std::string::npos);  // oldest first
  std::size_t bytes = 0;
  for (const auto& frame : first.frames) bytes += frame->size();
  EXPECT_EQ(held(), bytes);

  auto second = hub.CallsMissedSince(seen);
  EXPECT_TRUE(second.frames.empty());
  EXPECT_TRUE(second.truncated);
  first.hold.reset();
  first.frames.clear();
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(hub.CallsMissedSince(seen).frames.size(), 5u);
}

TEST_F(StreamHubTest, StopTellsEverySubscriberAndRefusesNewOnes) {
  StreamHub hub(*log_, kRunStart, {});
  auto subscriber = std::make_shared<Collector>();
  hub.Subscribe(subscriber, std::nullopt);
  hub.Stop();
  ASSERT_EQ(subscriber->frames.size(), 1u);
  EXPECT_EQ(subscriber->frames[0].rfind("event: shutdown\n", 0), 0u);
  EXPECT_TRUE(subscriber->finished);
  auto late = std::make_shared<Collector>();
  hub.Subscribe(late, std::nullopt);
  EXPECT_TRUE(late->finished);
}

}  // namespace
}  // namespace kestrune::service
