// SPDX-License-Identifier: Apache-2.0
// The service core over virtual boxes and a real call log: call updates that
// come together share one commit, and each is stored before any observer
// hears of it, in order, with its own sequence number.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "calls/CallJson.h"
#include "service/ServiceCore.h"
#include "tests/support/CallLogFiles.h"
#include "tests/support/Eventually.h"

namespace kestrune::service {
namespace {

using kestrune::testing::Eventually;

// Records each update as it is reported, with whether the log already held
// that very update under the reported number.
class Recorder : public ServiceObserver {
 public:
  explicit Recorder(const calls::CallLog& log) : log_(log) {}

  struct Report {
    calls::Call call;
    std::optional<std::int64_t> seq;
    bool storedFirst = false;
  };

  void OnCallUpdate(const calls::Call& call, std::optional<std::int64_t> seq) override {
    bool storedFirst = false;
    for (const calls::CallUpdate& stored : log_.Updates(call.id))
      storedFirst = storedFirst || (stored.seq == seq && stored.call == call);
    std::lock_guard lock(mutex_);
    reports_.push_back({call, seq, storedFirst});
  }
  std::vector<Report> Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  const calls::CallLog& log_;
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

// Plugs `boxes` virtual boxes and rings line 1 of each, all at once, then
// waits until each one's call has been reported. Boxes stay attached for the
// life of the process, so each test names its own.
void RingBoxes(const Recorder& recorder, int boxes, const std::string& prefix) {
  std::string scenario;
  for (int b = 0; b < boxes; ++b) scenario += "plug " + prefix + std::to_string(b) + "\n";
  scenario += "wait 300ms\n";
  for (int b = 0; b < boxes; ++b) scenario += "ring " + prefix + std::to_string(b) + " 1\n";
  char error[128] = "";
  ASSERT_EQ(kst_sim_play(scenario.data(), scenario.size(), "boxes.txt", error, sizeof error),
            KST_OK)
      << error;
  ASSERT_TRUE(Eventually([&] {
    std::set<std::string> ringing;
    for (const auto& report : recorder.Reports()) ringing.insert(report.call.box);
    return ringing.size() == std::size_t(boxes);
  }));
}

struct BatchCase {
  const char* name;
  std::size_t commitBatch;
  std::uint64_t commitsForSixUpdates;
};
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class ServiceCoreBatches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(ServiceCoreBatches, UpdatesThatComeTogetherShareCommitsAndAreReportedOnceStored) {
  constexpr int kBoxes = 6;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kestrune-core-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  ASSERT_EQ(kst_sim_enable(), KST_OK);
  {
    calls::CallLog log((folder / "calls.db").string());
    CoreSettings settings;
    settings.virtualBoxes = true;
    settings.tracker.ringTimeoutMs = 600000;  // the calls ring until the core stops
    settings.commitBatch = GetParam().commitBatch;
    ServiceCore core(log, settings);
    Recorder recorder(log);
    core.AddObserver(recorder);
    core.Start();

    RingBoxes(recorder, kBoxes, GetParam().name);
    if (HasFatalFailure()) return;
    const std::size_t whileRinging = recorder.Reports().size();
    const std::uint64_t commitsBefore = log.CommitLatency().count;

    // Stopping ends every open call at once: one burst of updates.
    core.Stop();
    EXPECT_EQ(log.CommitLatency().count - commitsBefore, GetParam().commitsForSixUpdates);

    const auto reports = recorder.Reports();
    ASSERT_EQ(reports.size(), whileRinging + kBoxes);
    std::int64_t lastSeq = 0;
    for (const auto& report : reports) {
      ASSERT_TRUE(report.seq) << report.call.id;
      EXPECT_TRUE(report.storedFirst) << "reported before it was stored: " << *report.seq;
      EXPECT_EQ(*report.seq, lastSeq + 1) << "reported out of order";
      lastSeq = *report.seq;
    }
    for (std::size_t i = whileRinging; i < reports.size(); ++i)
      EXPECT_EQ(reports[i].call.result, calls::CallResult::Interrupted);
    EXPECT_EQ(core.Health()["log"]["store_failures"], 0);
  }
  std::filesystem::remove_all(folder);
}

TEST(ServiceCore, ABatchTheDiskRefusesReachesTheObserversUnstoredAndIsStoredLater) {
  constexpr int kBoxes = 3;
  calls::TempDir dir;
  const std::string mountPoint = dir / "small";
  calls::Tmpfs small(mountPoint, "size=2m");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  ASSERT_EQ(kst_sim_enable(), KST_OK);
  calls::CallLog log(mountPoint + "/calls.db");
  CoreSettings settings;
  settings.virtualBoxes = true;
  settings.tracker.ringTimeoutMs = 600000;
  ServiceCore core(log, settings);
  Recorder recorder(log);
  core.AddObserver(recorder);
  core.Start();
  RingBoxes(recorder, kBoxes, "full");
  if (HasFatalFailure()) return;
  const std::size_t whileRinging = recorder.Reports().size();
  {
    std::ofstream filler(mountPoint + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }

  core.Stop();  // the interrupted calls: one batch, refused whole
  const auto reports = recorder.Reports();
  ASSERT_EQ(reports.size(), whileRinging + kBoxes);
  for (std::size_t i = whileRinging; i < reports.size(); ++i) {
    EXPECT_FALSE(reports[i].seq) << "reported stored on a full disk";
    EXPECT_EQ(reports[i].call.result, calls::CallResult::Interrupted);
  }
  EXPECT_EQ(core.Health()["log"]["store_failures"], kBoxes);
  EXPECT_EQ(log.PendingCount(), std::size_t(kBoxes));

  std::filesystem::remove(mountPoint + "/filler");
  EXPECT_TRUE(log.RetryPending());
  for (std::size_t i = whileRinging; i < reports.size(); ++i)
    EXPECT_EQ(log.Find(reports[i].call.id), reports[i].call);
}

// What the outbox is built from (the MQTT call message is the call's JSON):
// each update keyed once, in the log's plan, before any part sees it.
class OutboxRecorder : public ServiceObserver {
 public:
  std::vector<calls::OutboxMessage> OutboxFor(const calls::Call& call) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(calls::ToJson(call));
    return {};
  }
  std::vector<nlohmann::json> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> messages_;
};

TEST(ServiceCore, EveryCallUpdateCarriesItsFarPartysKeyToTheOutboxAndTheLog) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kestrune-core-keys-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  ASSERT_EQ(kst_sim_enable(), KST_OK);
  {
    calls::CallLog log((folder / "calls.db").string(),
                       calls::CallLogOpening{{}, numbers::NumberingPlan{"IR", "21"}, {}});
    CoreSettings settings;
    settings.virtualBoxes = true;
    ServiceCore core(log, settings);
    OutboxRecorder outbox;
    core.AddObserver(outbox);
    core.Start();
    const std::string scenario =
        "plug keyed-box\nwait 300ms\nring keyed-box 1\ncallerid keyed-box 1 mdmf number=33445566\n";
    char error[128] = "";
    ASSERT_EQ(kst_sim_play(scenario.data(), scenario.size(), "keys.txt", error, sizeof error), KST_OK)
        << error;
    const auto keyed = [&] {
      for (const nlohmann::json& m : outbox.Messages())
        if (m["number"] == "33445566") return m;
      return nlohmann::json();
    };
    ASSERT_TRUE(Eventually([&] { return !keyed().is_null(); }));
    EXPECT_EQ(keyed()["party_key"], "+982133445566");
    EXPECT_EQ(keyed()["party_e164"], "+982133445566");
    EXPECT_EQ(keyed()["number_standard"], "33445566");  // the library's form, as it was
    // The log commits a moment after the outbox hears of the update: until
    // then it holds the call's first update, which has no number yet.
    std::optional<calls::Call> stored;
    ASSERT_TRUE(Eventually([&] {
      stored = log.Find(keyed()["id"]);
      return stored && stored->number == "33445566";
    }));
    EXPECT_EQ(stored->partyKey, "+982133445566");
    core.Stop();
  }
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(CommitBatch, ServiceCoreBatches,
                         ::testing::Values(BatchCase{"together", 256, 1},
                                           BatchCase{"two_per_commit", 2, 3},
                                           BatchCase{"one_per_commit", 1, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune::service
