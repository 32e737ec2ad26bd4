// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the call log's tests share: a folder of their own, a small tmpfs where
// mounting is allowed, raw SQL on a file, and calls to store.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "calls/Call.h"
#include "calls/Uuid.h"

namespace kestrune::calls {

namespace fs = std::filesystem;

constexpr int64_t kDay = 86400000;
constexpr int64_t kT0 = 1765584000000;  // 2025-12-13T00:00Z

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/calllog-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A tmpfs of its own for a test; tests that need one skip where mounting is not allowed.
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, const std::string& options, unsigned long flags = 0) : dir_(dir) {
    fs::create_directories(dir);
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", flags, options.c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  bool RemountReadOnly() {
    return mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

inline std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Takes away what schemas 9 (the outbox rows' sinks and times) and 8 (the
// far parties' keys and the numbering plan) added, leaving a log of the
// schema before them with its rollup triggers still to drop or put back.
inline constexpr const char* kWithoutPartyKeys =
    "DROP INDEX outbox_sink; ALTER TABLE outbox DROP COLUMN sink; ALTER TABLE outbox DROP COLUMN queued_at; "
    "DROP INDEX calls_party; ALTER TABLE calls DROP COLUMN party_key; "
    "ALTER TABLE call_updates DROP COLUMN party_key; DROP TABLE log_settings; ";

inline Call MakeCall(int64_t startedAt, int line, std::string number, CallResult result) {
  Call c;
  c.id = NewUuidV7(startedAt);
  c.box = "usb-box-" + std::to_string(line % 2);
  c.slot = 1;
  c.line = line;
  c.number = number;
  c.numberStandard = number.size() > 8 ? number.substr(number.size() - 8) : number;
  c.name = "Caller " + number;
  c.checksum = "valid";
  c.startedAt = startedAt;
  c.rings = 2;
  c.result = result;
  c.update = 1;
  if (result != CallResult::Ringing) {
    c.endedAt = startedAt + 9000;
    c.update = 3;
  }
  if (result == CallResult::Answered) {
    c.answeredAt = startedAt + 3000;
    c.talkSeconds = 6;
  }
  return c;
}

}  // namespace kestrune::calls
