// SPDX-License-Identifier: Apache-2.0
#include "service/LogKeeper.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <vector>

#include "calls/CallLogBackup.h"
#include "calls/Milliseconds.h"

namespace kestrune::service {
namespace {

namespace fs = std::filesystem;

constexpr auto kCheckEvery = std::chrono::hours(1);

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// calls-YYYYMMDDTHHMMSSZ.db: names that sort as their times do.
std::string BackupName(std::int64_t ms) {
  const std::time_t seconds = ms / 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char name[48];
  std::strftime(name, sizeof name, "calls-%Y%m%dT%H%M%SZ.db", &tm);
  return name;
}

// Only names of that form, digits and all: another file in the folder is
// neither removed as an old backup nor, sorting after every time, taken for
// the newest one (which would stop the daily backups).
bool IsBackupName(const std::string& name) {
  const std::string form = BackupName(0);
  if (name.size() != form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    const bool digit = form[i] >= '0' && form[i] <= '9';
    if (digit ? !(name[i] >= '0' && name[i] <= '9') : name[i] != form[i]) return false;
  }
  return true;
}

// The backups in the folder, oldest first.
std::vector<fs::path> Backups(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file(ec) && IsBackupName(entry.path().filename().string()))
      found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

LogKeeper::LogKeeper(calls::CallLog& log, KeeperSettings settings,
                     std::function<void(const std::string&)> say)
    : log_(log), settings_(std::move(settings)), say_(std::move(say)) {}

LogKeeper::~LogKeeper() { Stop(); }

void LogKeeper::Start() {
  if (!settings_.retention.days && !settings_.retention.maxCalls && !settings_.backupDir) return;
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      KeepOnce(NowMs());
      lock.lock();
      wake_.wait_for(lock, kCheckEvery, [this] { return stopping_; });
    }
  });
}

void LogKeeper::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LogKeeper::KeepOnce(std::int64_t nowMs) {
  try {
    const calls::PruneResult pruned = log_.Prune(settings_.retention, false, nowMs);
    if (pruned.calls > 0)
      say_("call log: pruned " + std::to_string(pruned.calls) + " calls (" +
           std::to_string(pruned.updates) + " updates) past retention");
  } catch (const std::exception& error) {
    say_(std::string("call log: prune failed: ") + error.what());
  }
  if (!settings_.backupDir) return;
  const fs::path dir(*settings_.backupDir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  auto backups = Backups(dir);
  const bool due =
      backups.empty() || BackupName(nowMs - calls::kDayMs) >= backups.back().filename().string();
  if (due) {
    const fs::path target = dir / BackupName(nowMs);
    try {
      const calls::BackupResult made = calls::BackupCallLog(log_.Path(), target.string());
      say_("call log: backed up " + std::to_string(made.calls) + " calls to " + target.string());
      backups.push_back(target);
    } catch (const std::exception& error) {
      say_(std::string("call log: backup failed: ") + error.what());
    }
  }
  while (backups.size() > size_t(std::max(1, settings_.backupKeep))) {
    fs::remove(backups.front(), ec);
    backups.erase(backups.begin());
  }
}

}  // namespace kestrune::service
