// SPDX-License-Identifier: Apache-2.0
#pragma once
// The phone book, kept in the call log's SQLite file beside the calls, so that
// a backup of the log holds it too and history always reads the current names.
//
// Its tables carry their own schema version (table schema_parts, part
// "contacts") instead of the call log's user_version: a kestrune without
// contacts still reads the calls of a file that has them, and a file whose
// contacts are newer than this program knows is refused, never modified.
//
// Matching: a caller's number is looked up by its E.164 form where it parses;
// numbers that do not parse (on either side) are matched by the standard form.
//
// Threads: one ContactStore may be used from several threads (a mutex keeps
// its connection); each has a connection of its own, so stores in other
// threads or processes see what it committed.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "calls/CallSearch.h"
#include "contacts/Contact.h"
#include "contacts/NumberForms.h"

namespace kestrune::contacts {

class ContactStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A contact that cannot be stored as given (no name, no usable number): the
// caller's to correct, unlike a fault of the file.
class InvalidContact : public ContactStoreError {
 public:
  using ContactStoreError::ContactStoreError;
};

// A write refused because the disk (or the file's quota) holding the log is
// full; nothing of that write is stored. Room made, it can be tried again.
class DiskFull : public ContactStoreError {
 public:
  using ContactStoreError::ContactStoreError;
};

// A write refused because the phone book is busy: another program kept the
// call log's write lock past the wait, or another import is running. Nothing
// of that write is stored; it can be tried again shortly.
class Busy : public ContactStoreError {
 public:
  using ContactStoreError::ContactStoreError;
};

// A read-only store's log that has no phone book (it was never given its
// tables): no contact names any of its calls.
class NoPhoneBook : public ContactStoreError {
 public:
  using ContactStoreError::ContactStoreError;
};

struct ContactMatch {
  int64_t contactId = 0;
  std::string name;
  Label label = Label::Other;
};

struct ImportReport {
  int added = 0;
  int merged = 0;  // entries sharing a number with a contact already there
  std::vector<Refusal> refused;
};

class ContactStore {
 public:
  // path: a call log that calls::CallLog has created. Adds the contact tables
  // on first use. Throws ContactStoreError naming the path.
  //
  // region (ISO 3166) is the phone book's numbering plan for national numbers,
  // kept in the file: given, it becomes the setting (every stored number's
  // E.164 form derived again if it changes); absent, the stored one is used,
  // IR when none was ever set. Throws std::invalid_argument for a region
  // libphonenumber does not know.
  explicit ContactStore(const std::string& path,
                        std::optional<std::string> region = std::nullopt);
  // For a reader that may not write the file (another user's log, a read-only
  // mount): it changes nothing, so a log whose contact tables are missing
  // (NoPhoneBook) or older than this version is refused rather than given
  // them; matches in the region stored with the contacts. Its writes fail.
  struct ReadOnly {};
  ContactStore(const std::string& path, ReadOnly);
  ~ContactStore();
  ContactStore(const ContactStore&) = delete;
  ContactStore& operator=(const ContactStore&) = delete;

  const NumberForms& Forms() const;

  // The numbers' e164 and standard forms are derived here from entered; a
  // contact without a name or without a number of 3 or more digits throws
  // InvalidContact.
  int64_t Add(const Contact&);
  bool Update(const Contact&);  // false when no contact has that id
  bool Remove(int64_t id);
  std::optional<Contact> Get(int64_t id) const;
  std::vector<Contact> List() const;  // by name
  size_t Count() const;

  std::optional<ContactMatch> Lookup(std::string_view number) const;
  // The contact of a far party (numbers/PartyIdentity.h) whose number came as
  // written: by the key's E.164 form, else (and for numbers stored without
  // one) by the standard form; none for a caller one cannot call back.
  std::optional<ContactMatch> LookupParty(std::string_view partyKey, std::string_view number) const;

  // The numbers, as entered, of the contacts whose name or organisation
  // holds the search's text (none for a number search): the calls of these
  // numbers' far parties are the contacts' calls. Calls are matched by
  // number here, not indexed by name, because a contact renamed, added or
  // removed changes no call row; looking the name up in the phone book at
  // search time always reads the current names.
  std::vector<std::string> NumbersNamed(const calls::SearchTerms&) const;

  // All entries or none: each is added, merged into the contact that already
  // has its uid or else one of its numbers (its new numbers added, an empty
  // organisation or note filled), or refused. A dry run reports the same and
  // keeps nothing. A storage fault throws and keeps nothing.
  //
  // The import is worked out first, then written in short transactions that
  // leave the write lock free between them, so that the service's commits
  // never wait on it for long; what it wrote is shown, all at once, by its
  // last transaction, and a process killed before that leaves nothing shown
  // (the next import clears it away). One import runs at a time on a log:
  // while another runs, Import throws Busy.
  ImportReport Import(const std::vector<ParsedContact>&, bool dryRun = false);

  static constexpr int kSchemaVersion = 3;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::contacts
