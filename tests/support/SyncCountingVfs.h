// SPDX-License-Identifier: Apache-2.0
#pragma once
// Counts the syncs SQLite asks of write-ahead logs: a thin VFS over the
// default one, made the default while it lives, so that every connection
// opened meanwhile goes through it. Under synchronous=FULL each committed
// write transaction syncs its WAL once, so the count is the number of commits
// that reached the disk (a checkpoint adds one more). A test may also hold
// the syncs, to keep a commit in flight while other threads store.
//
// One at a time per process; close every connection opened through it before
// it goes. The hook runs on the thread that commits.
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace kestrune::calls {

class SyncCountingVfs {
 public:
  SyncCountingVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    if (!real_ || instance_) throw std::logic_error("SyncCountingVfs: no default VFS, or one already");
    instance_ = this;
    vfs_ = *real_;  // pAppData stays the real one's: its other methods read it
    vfs_.zName = "kestrune-sync-counting";
    vfs_.szOsFile = int(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = Open;
    vfs_.pNext = nullptr;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SyncCountingVfs() {
    sqlite3_vfs_unregister(&vfs_);
    instance_ = nullptr;
  }
  SyncCountingVfs(const SyncCountingVfs&) = delete;
  SyncCountingVfs& operator=(const SyncCountingVfs&) = delete;

  int WalSyncs() const { return walSyncs_; }
  void Reset() { walSyncs_ = 0; }
  // Called before each WAL sync is passed on; set it before the connections
  // that use it are busy.
  std::function<void()> beforeWalSync;

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool wal;
  };
  static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->wal = (flags & SQLITE_OPEN_WAL) != 0;
    std::memset(file->real, 0, size_t(instance_->real_->szOsFile));
    const int rc = instance_->real_->xOpen(instance_->real_, name, file->real, flags, outFlags);
    file->base.pMethods = file->real->pMethods ? &kMethods : nullptr;
    return rc;
  }
  static int Sync(sqlite3_file* f, int flags) {
    if (reinterpret_cast<File*>(f)->wal) {
      if (instance_->beforeWalSync) instance_->beforeWalSync();
      ++instance_->walSyncs_;
    }
    return Real(f)->pMethods->xSync(Real(f), flags);
  }
  static int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
  static int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 at) {
    return Real(f)->pMethods->xRead(Real(f), b, n, at);
  }
  static int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 at) {
    return Real(f)->pMethods->xWrite(Real(f), b, n, at);
  }
  static int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    return Real(f)->pMethods->xTruncate(Real(f), size);
  }
  static int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
  }
  static int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
  static int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
  static int CheckReservedLock(sqlite3_file* f, int* out) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
  }
  static int FileControl(sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
  }
  static int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
  static int DeviceCharacteristics(sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
  }
  static int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
  }
  static int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
  }
  static void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
  static int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
  }
  // Memory-mapped reads are left off (iVersion 2), so every page goes
  // through Read.
  static constexpr sqlite3_io_methods kMethods = {
      2,          Close,     Read,   Write,      Truncate, Sync,       FileSize,
      Lock,       Unlock,    CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics,
      ShmMap,     ShmLock,   ShmBarrier, ShmUnmap, nullptr, nullptr};

  static inline SyncCountingVfs* instance_ = nullptr;
  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  std::atomic<int> walSyncs_{0};
};

}  // namespace kestrune::calls
