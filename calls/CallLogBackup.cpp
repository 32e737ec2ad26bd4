// SPDX-License-Identifier: Apache-2.0
#include "calls/CallLogBackup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include "calls/CallLogImpl.h"

namespace kestrune::calls {
namespace {

namespace fs = std::filesystem;
using sqlite::Database;
using sqlite::SqliteError;

std::string FolderOf(const std::string& path) {
  const fs::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : ".";
}

void SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Refuses a target that exists in any form (a dangling link included).
void CheckNewFile(const std::string& target, const std::string& what) {
  struct stat st {};
  if (lstat(target.c_str(), &st) == 0) {
    const std::string kind = S_ISDIR(st.st_mode)                        ? " is a folder"
                             : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? " is a device"
                             : S_ISLNK(st.st_mode)                      ? " is a symbolic link"
                                                                        : " exists";
    throw CallLogError(what + " " + target + kind + "; not overwritten");
  }
  const std::string dir = FolderOf(target);
  if (!fs::is_directory(dir)) throw CallLogError(what + " " + target + ": no folder " + dir);
  if (access(dir.c_str(), W_OK) != 0)
    throw CallLogError(what + " " + target + ": cannot write in " + dir + ": " + std::strerror(errno));
}

// Copies the database at sourceUri (read-only) into the new file at dest, from
// one read snapshot, a few pages per step; returns the number of calls copied.
int64_t CopyDatabase(const std::string& sourceUri, const std::string& dest, int pagesPerStep,
                     const std::string& what) {
  const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw CallLogError(what + ": cannot create " + dest + ": " + std::strerror(errno));
  const auto removeCopy = [&] {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((dest + suffix).c_str());
  };
  close(fd);
  try {
    Database source(sourceUri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    sqlite3_busy_timeout(source.Handle(), 5000);
    // A read transaction held across every step: the copy is of one state,
    // and in WAL mode the writer goes on committing meanwhile.
    source.Exec("BEGIN");
    const int64_t calls = source.Int("SELECT count(*) FROM calls");
    {
      Database target(dest, SQLITE_OPEN_READWRITE);
      sqlite3_backup* backup = sqlite3_backup_init(target.Handle(), "main", source.Handle(), "main");
      if (!backup) target.Fail(sqlite3_errcode(target.Handle()), "backup");
      int rc = SQLITE_OK;
      while ((rc = sqlite3_backup_step(backup, pagesPerStep)) == SQLITE_OK || rc == SQLITE_BUSY ||
             rc == SQLITE_LOCKED)
        std::this_thread::yield();
      sqlite3_backup_finish(backup);
      if (rc != SQLITE_DONE) throw SqliteError(rc, sqlite3_errstr(rc));
      // The copy keeps the log's WAL mode; folding its WAL in now leaves one
      // self-contained file.
      target.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
      target.Exec("PRAGMA journal_mode = DELETE");
    }
    source.Exec("COMMIT");
    SyncPath(dest, O_RDONLY);
    return calls;
  } catch (const SqliteError& e) {
    removeCopy();
    throw CallLogError(what + ": " + (e.Code() == SQLITE_FULL ? "the disk is full" : e.what()));
  }
}

std::string UtcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

constexpr std::string_view kPartMark = ".partial-";

// The name of target's part copy while this process writes it.
std::string PartName(const std::string& target) {
  return target + std::string(kPartMark) + std::to_string(getpid());
}

}  // namespace

std::string BackupFileName(int64_t nowMs) {
  const std::time_t seconds = std::time_t(nowMs >= 0 ? nowMs / 1000 : (nowMs - 999) / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char name[48];
  std::strftime(name, sizeof name, "calls-%Y%m%dT%H%M%SZ.db", &tm);
  return name;
}

bool IsBackupFileName(const std::string& name) {
  const std::string form = BackupFileName(0);
  if (name.size() != form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    const bool digit = form[i] >= '0' && form[i] <= '9';
    if (digit ? !(name[i] >= '0' && name[i] <= '9') : name[i] != form[i]) return false;
  }
  return true;
}

int RemoveLeftoverBackupParts(const std::string& folder) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    // NAME.partial-PID, NAME.partial-PID-journal (or -wal, -shm)
    const std::string name = entry.path().filename().string();
    const size_t mark = name.find(kPartMark);
    if (mark == std::string::npos || !IsBackupFileName(name.substr(0, mark))) continue;
    std::string rest = name.substr(mark + kPartMark.size());
    for (const char* suffix : {"-journal", "-wal", "-shm"})
      if (rest.ends_with(suffix)) rest.resize(rest.size() - std::strlen(suffix));
    if (rest.empty() || rest.size() > 10 || rest.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const long pid = std::stol(rest);
    if (pid <= 0 || (::kill(pid_t(pid), 0) == 0 || errno == EPERM)) continue;  // still running
    std::error_code removeEc;
    if (entry.is_regular_file(removeEc) && fs::remove(entry.path(), removeEc)) ++removed;
  }
  return removed;
}

BackupResult BackupCallLog(const std::string& live, const std::string& target, int pagesPerStep) {
  CheckNewFile(target, "backup");
  const std::string what = "backup " + target;
  const std::string uri = sqlite::ReadOnlyUri(live);
  if (access(live.c_str(), R_OK) != 0)
    throw CallLogError("call log " + live + ": " +
                       (errno == ENOENT ? std::string("no such file")
                                        : std::string("cannot read it: ") + std::strerror(errno)));
  if (ValidateSchema(live, uri) == 0) throw CallLogError("call log " + live + ": empty; nothing to back up");
  const std::string partial = PartName(target);
  BackupResult result;
  result.calls = CopyDatabase(uri, partial, pagesPerStep, what);
  try {
    ValidateSchema(partial, sqlite::ReadOnlyUri(partial));
  } catch (const CallLogError& e) {
    ::unlink(partial.c_str());
    throw CallLogError(what + ": the copy does not check out: " + e.what());
  }
  // link() fails rather than replace a file that appeared meanwhile.
  if (::link(partial.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(partial.c_str());
    throw CallLogError(what + ": " + std::strerror(error));
  }
  ::unlink(partial.c_str());
  SyncPath(FolderOf(target), O_RDONLY | O_DIRECTORY);
  result.bytes = int64_t(fs::file_size(target));
  return result;
}

RestoreResult RestoreCallLog(const std::string& backup, const std::string& live) {
  const std::string what = "restore";
  if (!fs::is_regular_file(backup)) throw CallLogError(what + ": " + backup + " is not a file");
  const std::string uri = sqlite::ReadOnlyUri(backup);
  int version = 0;
  try {
    version = ValidateSchema(backup, uri);
  } catch (const CallLogError& e) {
    throw CallLogError(what + ": " + e.what());
  }
  if (version == 0) throw CallLogError(what + ": " + backup + " is empty, not a call log");

  struct stat st {};
  if (lstat(live.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw CallLogError(what + ": call log " + live + " is not a regular file; left as it is");
  fs::create_directories(FolderOf(live));
  // The lock every process with the log open holds: taken exclusively here,
  // and kept until the restored log is in place.
  const std::string lockPath = live + ".lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (lockFd < 0) throw CallLogError(what + ": cannot open " + lockPath + ": " + std::strerror(errno));
  std::unique_ptr<int, void (*)(int*)> unlock(new int(lockFd), [](int* fd) {
    close(*fd);
    delete fd;
  });
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0)
    throw CallLogError(what + ": call log " + live +
                       " is open in another process (kestrune serve?); stop it first");

  const std::string incoming = live + ".restoring-" + std::to_string(getpid());
  RestoreResult result;
  result.calls = CopyDatabase(uri, incoming, 256, what + " to " + live);
  if (fs::exists(live)) {
    result.keptAs = live + ".replaced-" + UtcStamp();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string from = live + suffix;
      if (::rename(from.c_str(), (result.keptAs + suffix).c_str()) != 0 && errno != ENOENT) {
        ::unlink(incoming.c_str());
        throw CallLogError(what + ": cannot move " + from + " aside: " + std::strerror(errno));
      }
    }
  }
  if (::rename(incoming.c_str(), live.c_str()) != 0) {
    const int error = errno;
    ::unlink(incoming.c_str());
    throw CallLogError(what + ": cannot put the copy in place at " + live + ": " +
                       std::strerror(error));
  }
  SyncPath(FolderOf(live), O_RDONLY | O_DIRECTORY);
  return result;
}

}  // namespace kestrune::calls
