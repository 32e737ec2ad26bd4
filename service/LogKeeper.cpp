// SPDX-License-Identifier: Apache-2.0
#include "service/LogKeeper.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "calls/CallLogBackup.h"
#include "calls/Milliseconds.h"
#include "logging/Log.h"

namespace kestrune::service {
namespace {

namespace fs = std::filesystem;

constexpr auto kCheckEvery = std::chrono::hours(1);

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The backups in the folder, oldest first.
std::vector<fs::path> Backups(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file(ec) && calls::IsBackupFileName(entry.path().filename().string()))
      found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

LogKeeper::LogKeeper(calls::CallLog& log, KeeperSettings settings, Say say)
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
  using logging::Level;
  try {
    const calls::PruneResult pruned = log_.Prune(settings_.retention, false, nowMs);
    if (pruned.calls > 0)
      say_(Level::Info, "call log: pruned " + std::to_string(pruned.calls) + " calls (" +
                            std::to_string(pruned.updates) + " updates) past retention");
  } catch (const std::exception& error) {
    say_(Level::Warning, std::string("call log: prune failed: ") + error.what());
  }
  if (!settings_.backupDir) return;
  const fs::path dir(*settings_.backupDir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (const int removed = calls::RemoveLeftoverBackupParts(dir.string()))
    say_(Level::Info, "call log: removed " + std::to_string(removed) +
                          " files of backups that were cut short in " + dir.string());
  // A backup dated after now (made while the clock ran ahead) is no newer
  // than today's: taken for the newest it would stop the backups until its
  // date, and kept among the newest it would push the real ones out. It
  // stays, and is named once.
  const std::string now = calls::BackupFileName(nowMs);
  auto backups = Backups(dir);
  std::erase_if(backups, [&](const fs::path& backup) {
    const std::string name = backup.filename().string();
    if (name <= now) return false;
    if (futureSeen_.insert(name).second)
      say_(Level::Warning, "call log: the backup " + backup.string() +
                               " is dated after now (was the clock ahead?); it is kept but "
                               "not counted among the backups");
    return true;
  });
  const bool due =
      backups.empty() || calls::BackupFileName(nowMs - calls::kDayMs) >= backups.back().filename().string();
  if (due) {
    const fs::path target = dir / now;
    try {
      const calls::BackupResult made = calls::BackupCallLog(log_.Path(), target.string());
      say_(Level::Info, "call log: backed up " + std::to_string(made.calls) + " calls to " + target.string());
      backups.push_back(target);
    } catch (const std::exception& error) {
      say_(Level::Warning, std::string("call log: backup failed: ") + error.what());
    }
  }
  while (backups.size() > size_t(std::max(1, settings_.backupKeep))) {
    fs::remove(backups.front(), ec);
    backups.erase(backups.begin());
  }
}

}  // namespace kestrune::service
