// SPDX-License-Identifier: Apache-2.0
#pragma once
// Copies of the call log that are safe to take while it is being written, and
// putting one back. A plain file copy of a live log misses what is still in
// its WAL file; these go through SQLite and copy one consistent state.

#include <cstdint>
#include <string>

namespace kestrune::calls {

struct BackupResult {
  int64_t calls = 0;
  int64_t bytes = 0;
};

// Copies the log at live into target, a new file (an existing file, a folder or
// a device is refused, never overwritten). Copies pagesPerStep pages at a time
// from one read snapshot, so the log's writer is never held up; the copy is
// written beside target first, synced, checked and then linked in place, so
// target either is a whole checked copy or does not exist. Throws CallLogError
// with what went wrong (a full disk included).
BackupResult BackupCallLog(const std::string& live, const std::string& target,
                           int pagesPerStep = 64);

// calls-YYYYMMDDTHHMMSSZ.db for the UTC time nowMs: the names of backups made
// into a folder, which sort as their times do.
std::string BackupFileName(int64_t nowMs);
// Whether name has that form, digits and all: another file in a folder of
// backups is neither removed as an old one nor, sorting after every time,
// taken for the newest.
bool IsBackupFileName(const std::string& name);

// Removes from folder the part copies (and their SQLite journals) that a
// backup under a BackupFileName left when it was killed: those of processes
// no longer running. Returns how many files went.
int RemoveLeftoverBackupParts(const std::string& folder);

struct RestoreResult {
  int64_t calls = 0;
  std::string keptAs;  // where the log it replaced now is ("" when there was none)
};

// Puts the call log in backup in place of the one at live. backup must be a
// sound call log of a schema this version reads; the log must not be open in
// any other process; the replaced log (with its WAL) is kept beside it as
// live.replaced-TIME. Throws CallLogError.
RestoreResult RestoreCallLog(const std::string& backup, const std::string& live);

}  // namespace kestrune::calls
