// SPDX-License-Identifier: Apache-2.0
#pragma once
// The phone book's inside, shared by the files that make up ContactStore: the
// open connection, its prepared statements and the helpers its writes share.
// Every member is used with `mutex` held.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/Sqlite.h"
#include "contacts/ContactStore.h"

namespace kestrune::contacts {

int64_t NowMs();
std::string Trimmed(std::string_view);
// The key two numbers are the same by: E.164 where there is one.
std::string NumberKey(const ContactNumber&);
std::string TooManyNumbers();
// The numbers in their matching forms, each once; problem names the first
// number left out (fewer than 3 digits).
std::vector<ContactNumber> InMatchingForms(const NumberForms&, const std::vector<ParsedNumber>&,
                                           std::string& problem);
// A new contact's uid: "urn:uuid:" and a UUID.
std::string NewContactUid();

// The first of a contact's texts that breaks TextProblem's rule, as
// "field: why"; "" when none does.
std::string FieldsProblem(std::string_view name, std::string_view organisation,
                          std::string_view note, std::string_view uid,
                          const std::vector<std::string_view>& numbers);

// Rows an import writes carry its id in import_id and stay out of every read
// while the import is listed in contact_imports: an import commits in short
// transactions, and its last one, taking its row out of contact_imports,
// shows all of it at once. These conditions keep a row of contacts (alias c)
// or contact_numbers (alias n) that is shown.
inline constexpr const char* kShownContact =
    "(c.import_id IS NULL OR c.import_id NOT IN (SELECT id FROM contact_imports))";
inline constexpr const char* kShownNumber =
    "(n.import_id IS NULL OR n.import_id NOT IN (SELECT id FROM contact_imports))";
// The same, and the rows of the import bound as ?9 (which sees its own).
inline constexpr const char* kShownContactToImport =
    "(c.import_id IS NULL OR c.import_id = ?9 OR c.import_id NOT IN (SELECT id FROM contact_imports))";
inline constexpr const char* kShownNumberToImport =
    "(n.import_id IS NULL OR n.import_id = ?9 OR n.import_id NOT IN (SELECT id FROM contact_imports))";

struct ContactStore::Impl {
  std::string path;
  NumberForms forms;
  std::unique_ptr<calls::sqlite::Database> db;
  std::unique_ptr<calls::sqlite::Statement> byE164, byStandard, byUid, insertContact, insertNumber;
  mutable std::mutex mutex;
  std::optional<std::string> requestedRegion;

  Impl(std::string p, NumberForms f) : path(std::move(p)), forms(std::move(f)) {}
  ~Impl() {
    byE164.reset(); byStandard.reset(); byUid.reset(); insertContact.reset(); insertNumber.reset();
    db.reset();
  }

  [[noreturn]] void Refuse(const std::string& why) const {
    throw ContactStoreError("contacts in " + path + ": " + why);
  }
  // A write that SQLite could not make: DiskFull when the disk is full, Busy
  // when another connection kept the write lock past the busy timeout.
  [[noreturn]] void WriteFailed(const std::string& doing, const calls::sqlite::SqliteError& e) const;

  void Open(bool readOnly);
  int StoredVersion();
  std::optional<std::string> StoredRegion();  // of a file with contact tables
  bool SettleRegion();
  std::vector<ContactNumber> Numbers(const std::vector<ParsedNumber>&, std::string& problem) const;
  // importId: the import whose own rows count as shown, 0 for none.
  std::optional<ContactMatch> Match(const std::string& e164, const std::string& standard,
                                    int64_t importId = 0) const;
  std::optional<int64_t> MatchUid(const std::string& uid, int64_t importId) const;
  // importId 0: shown at once.
  int64_t Insert(const Contact&, int64_t importId = 0);
  void InsertNumbers(int64_t id, const std::vector<ContactNumber>&, int64_t importId = 0);
  std::vector<Contact> Read(const std::string& where, std::optional<int64_t> id) const;
};

}  // namespace kestrune::contacts
