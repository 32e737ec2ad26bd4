#include "service/StreamHub.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "calls/Uuid.h"

namespace kestrune::service {
namespace {

constexpr std::int64_t kRunStart = 1797000000000;

class Collector : public StreamSubscriber {
 public:
  void Deliver(const Frame& frame) override { frames.push_back(*frame); }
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
  calls::Call Update(StreamHub& hub, const std::string& number, int update) {
    calls::Call call;
    call.id = calls::NewUuidV7(kRunStart + update);
    call.box = "box";
    call.line = 1;
    call.number = number;
    call.startedAt = kRunStart + update;
    call.update = update;
    hub.OnCallUpdate(call, log_->Store(call));
    return call;
  }
  std::filesystem::path folder_;
  std::unique_ptr<calls::CallLog> log_;
};

TEST_F(StreamHubTest, ResumeFromTheWindowGivesEveryFrameAfterTheId) {
  StreamHub hub(*log_, kRunStart, {.window = 8});
  for (int i = 0; i < 5; ++i) hub.OnEvent({{"n", i}});
  const std::int64_t first = hub.FirstId();
  EXPECT_TRUE(hub.CallsMissedSince(std::to_string(first + 1)).frames.empty());
  auto subscriber = std::make_shared<Collector>();
  const auto missed = hub.Subscribe(subscriber, std::to_string(first + 1));
  ASSERT_EQ(missed.size(), 3u);
  EXPECT_EQ(IdOf(*missed[0]), first + 2);
  hub.OnEvent({{"n", 5}});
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

TEST_F(StreamHubTest, AnIdOfAnEarlierRunGetsTheCallsSinceThatRunBegan) {
  std::int64_t earlierId = 0;
  {
    StreamHub earlier(*log_, kRunStart - 5000, {});
    earlierId = earlier.FirstId();
  }
  StreamHub hub(*log_, kRunStart + 60000, {});
  Update(hub, "111", 1);
  Update(hub, "222", 2);
  const auto replay = hub.CallsMissedSince(std::to_string(earlierId));
  ASSERT_EQ(replay.frames.size(), 2u);
  EXPECT_NE(replay.frames[0]->find("\"111\""), std::string::npos);  // oldest first
  EXPECT_NE(replay.frames[1]->find("\"222\""), std::string::npos);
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
