// SPDX-License-Identifier: Apache-2.0
// The service's keeping of the call log: retention and a backup a day.
#include "service/LogKeeper.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "calls/Uuid.h"

namespace kestrune::service {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDayMs = 86400000;
constexpr std::int64_t kNow = 1765584000000 + 30 * kDayMs;  // 2026-01-12T00:00Z

class LogKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kestrune-keeper-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "backups");
    log_ = std::make_unique<calls::CallLog>((folder_ / "calls.db").string());
    for (int day = 1; day <= 5; ++day) {
      calls::Call c;
      c.id = calls::NewUuidV7(kNow - day * kDayMs);
      c.box = "box";
      c.line = 1;
      c.startedAt = kNow - day * kDayMs - 1;
      c.endedAt = c.startedAt + 9000;
      c.result = calls::CallResult::Missed;
      c.update = 1;
      log_->Store(c);
    }
  }
  void TearDown() override {
    log_.reset();
    fs::remove_all(folder_);
  }
  std::set<std::string> Backups() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_ / "backups"))
      names.insert(entry.path().filename().string());
    return names;
  }
  fs::path folder_;
  std::unique_ptr<calls::CallLog> log_;
};

TEST_F(LogKeeperTest, PrunesThenBacksUpOnceADayKeepingTheNewest) {
  // Older backups of ours, and files of someone else's that stay (one named
  // almost as ours, which sorts after every backup).
  for (const char* name : {"calls-20260101T000000Z.db", "calls-20260105T000000Z.db", "notes.txt",
                           "calls-before-move-2025.db"})
    std::ofstream(folder_ / "backups" / name) << "x";
  std::vector<std::string> said;
  LogKeeper keeper(*log_, {{3, std::nullopt}, (folder_ / "backups").string(), 2},
                   [&](logging::Level, const std::string& line) { said.push_back(line); });

  keeper.KeepOnce(kNow);
  calls::CallQuery all;
  EXPECT_EQ(log_->Query(all).calls.size(), 2u);  // 1 and 2 days old
  EXPECT_EQ(Backups(), (std::set<std::string>{"calls-20260105T000000Z.db", "calls-20260112T000000Z.db",
                                              "notes.txt", "calls-before-move-2025.db"}));
  const std::string made = (folder_ / "backups" / "calls-20260112T000000Z.db").string();
  EXPECT_EQ(calls::CallLog(made, calls::CallLog::ReadOnly{}).Query(all).calls.size(), 2u);

  keeper.KeepOnce(kNow + kDayMs / 2);  // not a day yet: no backup
  EXPECT_EQ(Backups().size(), 4u);
  keeper.KeepOnce(kNow + kDayMs);
  EXPECT_EQ(Backups(), (std::set<std::string>{"calls-20260112T000000Z.db", "calls-20260113T000000Z.db",
                                              "notes.txt", "calls-before-move-2025.db"}));
  ASSERT_GE(said.size(), 3u);
  EXPECT_NE(said[0].find("pruned 3 calls"), std::string::npos) << said[0];
}

struct Said {
  logging::Level level;
  std::string line;
};

TEST_F(LogKeeperTest, WarnsWhenABackupOrAPruneFails) {
  const fs::path notAFolder = folder_ / "file";
  std::ofstream(notAFolder) << "x";
  std::vector<Said> said;
  LogKeeper keeper(*log_, {{}, notAFolder.string(), 2},
                   [&](logging::Level level, const std::string& line) { said.push_back({level, line}); });
  keeper.KeepOnce(kNow);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].level, logging::Level::Warning);
  EXPECT_NE(said[0].line.find("backup failed"), std::string::npos) << said[0].line;

  // A log only readable cannot be pruned.
  said.clear();
  calls::CallLog readOnly((folder_ / "calls.db").string(), calls::CallLog::ReadOnly{});
  LogKeeper pruner(readOnly, {{1, std::nullopt}, std::nullopt, 2},
                   [&](logging::Level level, const std::string& line) { said.push_back({level, line}); });
  pruner.KeepOnce(kNow);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].level, logging::Level::Warning);
  EXPECT_NE(said[0].line.find("prune failed"), std::string::npos) << said[0].line;
}

// A backup named in the future (the clock ran ahead once) neither stops the
// daily backups nor pushes the real ones out; the keeper names it once.
TEST_F(LogKeeperTest, ABackupDatedAfterNowIsNotTheNewest) {
  const fs::path backups = folder_ / "backups";
  for (const char* name : {"calls-20260111T000000Z.db", "calls-20301231T000000Z.db"})
    std::ofstream(backups / name) << "x";
  std::vector<Said> said;
  LogKeeper keeper(*log_, {{}, backups.string(), 1},
                   [&](logging::Level level, const std::string& line) { said.push_back({level, line}); });
  keeper.KeepOnce(kNow);
  EXPECT_EQ(Backups(), (std::set<std::string>{"calls-20260112T000000Z.db", "calls-20301231T000000Z.db"}));
  keeper.KeepOnce(kNow + kDayMs);
  EXPECT_EQ(Backups(), (std::set<std::string>{"calls-20260113T000000Z.db", "calls-20301231T000000Z.db"}));
  int warned = 0;
  for (const Said& s : said)
    if (s.line.find("calls-20301231T000000Z.db is dated after now") != std::string::npos) {
      ++warned;
      EXPECT_EQ(s.level, logging::Level::Warning);
    }
  EXPECT_EQ(warned, 1);
}

// kill -9 mid-backup leaves the part copy and its rollback journal: the next
// round removes them, and leaves those of a backup still running and others'.
TEST_F(LogKeeperTest, RemovesPartCopiesThatAKilledBackupLeft) {
  const fs::path backups = folder_ / "backups";
  const pid_t dead = [] {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
  }();
  const std::string deadPart = "calls-20260111T000000Z.db.partial-" + std::to_string(dead);
  const std::string livePart = "calls-20260111T010000Z.db.partial-" + std::to_string(getpid());
  for (const std::string& name :
       {deadPart, deadPart + "-journal", livePart, "notes.partial-" + std::to_string(dead)})
    std::ofstream(backups / name) << "x";
  LogKeeper keeper(*log_, {{}, backups.string(), 2}, [](logging::Level, const std::string&) {});
  keeper.KeepOnce(kNow);
  EXPECT_EQ(Backups(), (std::set<std::string>{"calls-20260112T000000Z.db", livePart,
                                              "notes.partial-" + std::to_string(dead)}));
}

}  // namespace
}  // namespace kestrune::service
