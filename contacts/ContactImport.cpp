// SPDX-License-Identifier: Apache-2.0
// ContactStore::Import: one logical import, written in short transactions.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "contacts/ContactStoreImpl.h"

namespace kestrune::contacts {
namespace {

using calls::sqlite::Database;
using calls::sqlite::SqliteError;
using calls::sqlite::Statement;
using calls::sqlite::Transaction;

// How long one of an import's transactions may hold the log's write lock, and
// how long it then leaves it free. A commit of the service that finds the
// lock taken is retried by SQLite's busy handler (every 100 ms at the
// slowest), so it gets in within a few tries, never near its 5 s wait.
constexpr auto kHoldAtMost = std::chrono::milliseconds(20);
constexpr auto kLeaveFree = std::chrono::milliseconds(20);
// Rows deleted in one transaction when an import's rows are cleared away.
constexpr int kDeleteBatch = 2000;

// One import at a time on a log: PATH.import-lock held exclusively (flock)
// for the whole import. The system lets it go when the process ends, so an
// import that finds it free knows that every import still listed in the file
// was left by a process that died.
class ImportLock {
 public:
  explicit ImportLock(const std::string& logPath) {
    const std::string lockPath = logPath + ".import-lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0)
      throw ContactStoreError("contacts in " + logPath + ": cannot open " + lockPath + ": " +
                              std::strerror(errno));
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      throw Busy("contacts in " + logPath +
                 ": another import is running; try again once it has ended");
    }
  }
  ~ImportLock() { ::close(fd_); }
  ImportLock(const ImportLock&) = delete;
  ImportLock& operator=(const ImportLock&) = delete;

 private:
  int fd_ = -1;
};

// Transactions that hold the write lock for at most kHoldAtMost each, with
// kLeaveFree between them.
class ShortTransactions {
 public:
  explicit ShortTransactions(Database& db) : db_(db) {}
  // Before each write.
  void Next() {
    if (open_ && std::chrono::steady_clock::now() - begun_ >= kHoldAtMost) {
      Commit();
      std::this_thread::sleep_for(kLeaveFree);
    }
    if (!open_) {
      open_.emplace(db_);
      begun_ = std::chrono::steady_clock::now();
    }
  }
  void Commit() {
    if (open_) open_->Commit();
    open_.reset();
  }

 private:
  Database& db_;
  std::optional<Transaction> open_;
  std::chrono::steady_clock::time_point begun_;
};

// Deletes an import's rows, then its entry: its rows stay out of reads until
// the last of them is gone.
void ClearImport(Database& db, int64_t importId) {
  ShortTransactions writes(db);
  for (const char* table : {"contact_numbers", "contacts"}) {
    Statement batch(db, std::string("DELETE FROM ") + table + " WHERE rowid IN (SELECT rowid FROM " +
                            table + " WHERE import_id = ?1 LIMIT " + std::to_string(kDeleteBatch) + ")");
    do {
      writes.Next();
      batch.Bind(1, importId).Run();
    } while (db.Changes() > 0);
  }
  writes.Next();
  Statement(db, "DELETE FROM contact_imports WHERE id = ?1").Bind(1, importId).Run();
  writes.Commit();
}

// An entry merged into a contact gives it an organisation or note where it
// has none; what is there stands.
constexpr const char* kFillEmpty =
    "UPDATE contacts SET organisation = CASE organisation WHEN '' THEN ?2 ELSE organisation END, "
    "note = CASE note WHEN '' THEN ?3 ELSE note END, updated_at = ?4 WHERE id = ?1";

// Fills for a contact that was there before the import, made by the import's
// last transaction with the rest.
struct Fill {
  int64_t id;
  std::string organisation, note;
};

// An entry that can be imported, its texts trimmed.
struct Entry {
  std::string name, organisation, note, uid;
  std::vector<ContactNumber> numbers;
};

// The entry ready to import, or nothing, with its refusal added.
std::optional<Entry> ReadyToImport(const NumberForms& forms, const ParsedContact& parsed,
                             std::vector<Refusal>& refused) {
  if (parsed.numbers.size() > kMaxContactNumbers) {
    refused.push_back({parsed.place, TooManyNumbers()});
    return std::nullopt;
  }
  Entry entry{Trimmed(parsed.name), Trimmed(parsed.organisation), Trimmed(parsed.note),
              Trimmed(parsed.uid), {}};
  if (entry.name.empty()) {
    refused.push_back({parsed.place, "no name"});
    return std::nullopt;
  }
  std::vector<std::string_view> entered;
  for (const ParsedNumber& n : parsed.numbers) entered.push_back(n.entered);
  if (const std::string bad = FieldsProblem(entry.name, entry.organisation, entry.note, entry.uid, entered);
      !bad.empty()) {
    refused.push_back({parsed.place, bad});
    return std::nullopt;
  }
  std::string problem;
  entry.numbers = InMatchingForms(forms, parsed.numbers, problem);
  if (entry.numbers.empty()) {
    refused.push_back(
        {parsed.place, problem.empty() ? "no telephone number" : "no usable number: " + problem});
    return std::nullopt;
  }
  return entry;
}

}  // namespace

ImportReport ContactStore::Import(const std::vector<ParsedContact>& entries, bool dryRun) {
  const ImportLock importing(impl_->path);
  std::lock_guard lock(impl_->mutex);
  Database& db = *impl_->db;
  ImportReport report;
  // Each entry checked and its numbers put in their matching forms (the
  // work of libphonenumber) before any transaction takes the write lock.
  std::vector<Entry> ready;
  ready.reserve(entries.size());
  for (const ParsedContact& parsed : entries) {
    std::optional<Entry> entry = ReadyToImport(impl_->forms, parsed, report.refused);
    if (entry) ready.push_back(std::move(*entry));
  }

  int64_t importId = 0;
  try {
    // Those left by an import whose process died.
    std::vector<int64_t> abandoned;
    {
      Statement s(db, "SELECT id FROM contact_imports");
      while (s.Step()) abandoned.push_back(s.Int(0));
    }
    for (int64_t id : abandoned) ClearImport(db, id);
    {
      Transaction t(db);
      Statement(db, "INSERT INTO contact_imports(started_at) VALUES (?1)").Bind(1, NowMs()).Run();
      importId = sqlite3_last_insert_rowid(db.Handle());
      t.Commit();
    }

    Statement fillPending(db, kFillEmpty);
    std::set<int64_t> added;  // the contacts this import adds
    std::vector<Fill> fills;
    ShortTransactions writes(db);
    for (Entry& entry : ready) {
      const std::string &organisation = entry.organisation, &note = entry.note, &uid = entry.uid;
      std::vector<ContactNumber>& numbers = entry.numbers;
      writes.Next();
      // The contact with the entry's uid, else the first with one of its numbers.
      std::optional<int64_t> existing = impl_->MatchUid(uid, importId);
      std::vector<ContactNumber> fresh;
      for (ContactNumber& n : numbers) {
        const auto match = impl_->Match(n.e164, n.standard, importId);
        // A number another contact already has stays that contact's alone.
        if (match && !existing) existing = match->contactId;
        if (!match) fresh.push_back(std::move(n));
      }
      if (existing) {
        impl_->InsertNumbers(*existing, fresh, importId);
        if (added.contains(*existing)) {
          fillPending.Bind(1, *existing).Bind(2, organisation).Bind(3, note).Bind(4, NowMs()).Run();
        } else {
          if (!organisation.empty() || !note.empty()) fills.push_back({*existing, organisation, note});
        }
        ++report.merged;
      } else {
        added.insert(
            impl_->Insert({0, entry.name, organisation, note, std::move(fresh), uid}, importId));
        ++report.added;
      }
    }
    writes.Commit();

    if (dryRun) {
      ClearImport(db, importId);
      return report;
    }
    // Shown all at once; an organisation or note its user set meanwhile stands.
    // (A contact removed or replaced meanwhile took the numbers the import
    // gave it along: ContactStore::Remove and Update.)
    Transaction show(db);
    Statement fill(db, kFillEmpty);
    for (const Fill& f : fills) fill.Bind(1, f.id).Bind(2, f.organisation).Bind(3, f.note).Bind(4, NowMs()).Run();
    Statement(db, "DELETE FROM contact_imports WHERE id = ?1").Bind(1, importId).Run();
    show.Commit();
  } catch (const SqliteError& e) {
    // What was written stays out of reads; cleared now if the disk lets us,
    // else by the next import.
    if (importId != 0) {
      try {
        ClearImport(db, importId);
      } catch (const SqliteError&) {
      }
    }
    impl_->WriteFailed("import failed, nothing imported", e);
  }
  return report;
}

}  // namespace kestrune::contacts
