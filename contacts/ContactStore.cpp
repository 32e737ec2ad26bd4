// SPDX-License-Identifier: Apache-2.0
#include "contacts/ContactStore.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "calls/Sqlite.h"
#include "calls/Uuid.h"
#include "contacts/ContactStoreImpl.h"

namespace kestrune::contacts {
namespace {

using calls::sqlite::Database;
using calls::sqlite::SqliteError;
using calls::sqlite::Statement;
using calls::sqlite::Transaction;

// The call log's application_id ('KstC'): the contacts live only in a call log.
constexpr int64_t kCallLogApplicationId = 0x4B737443;

// Each entry takes the contact tables from the version before it to its own.
const char* const kMigrations[] = {
    R"(CREATE TABLE contacts(
         id INTEGER PRIMARY KEY,
         name TEXT NOT NULL, organisation TEXT NOT NULL, note TEXT NOT NULL,
         updated_at INTEGER NOT NULL);
       CREATE TABLE contact_numbers(
         id INTEGER PRIMARY KEY,
         contact_id INTEGER NOT NULL REFERENCES contacts(id),
         entered TEXT NOT NULL, e164 TEXT NOT NULL, standard TEXT NOT NULL,
         label TEXT NOT NULL CHECK (label IN ('mobile', 'work', 'home', 'other')));
       CREATE INDEX contact_numbers_contact ON contact_numbers(contact_id);
       CREATE INDEX contact_numbers_e164 ON contact_numbers(e164);
       CREATE INDEX contact_numbers_standard ON contact_numbers(standard);
       CREATE TABLE contact_settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);)",
    // The names searched for calls: an FTS5 trigram index over the contacts
    // table, kept in step by triggers in the writing transaction.
    R"(CREATE VIRTUAL TABLE contact_search USING fts5(name, organisation,
         content = 'contacts', content_rowid = 'id', tokenize = 'trigram');
       INSERT INTO contact_search(contact_search) VALUES ('rebuild');
       CREATE TRIGGER contact_search_insert AFTER INSERT ON contacts BEGIN
         INSERT INTO contact_search(rowid, name, organisation)
           VALUES (new.id, new.name, new.organisation);
       END;
       CREATE TRIGGER contact_search_delete AFTER DELETE ON contacts BEGIN
         INSERT INTO contact_search(contact_search, rowid, name, organisation)
           VALUES ('delete', old.id, old.name, old.organisation);
       END;
       CREATE TRIGGER contact_search_update AFTER UPDATE OF name, organisation ON contacts BEGIN
         INSERT INTO contact_search(contact_search, rowid, name, organisation)
           VALUES ('delete', old.id, old.name, old.organisation);
         INSERT INTO contact_search(rowid, name, organisation)
           VALUES (new.id, new.name, new.organisation);
       END;)",
    // A uid for every contact (those already there get a random UUID), and
    // the rows of an import that is still being written, kept out of reads.
    R"(ALTER TABLE contacts ADD COLUMN uid TEXT NOT NULL DEFAULT '';
       UPDATE contacts SET uid = 'urn:uuid:' || lower(substr(h, 1, 8) || '-' || substr(h, 9, 4) ||
           '-4' || substr(h, 14, 3) || '-8' || substr(h, 18, 3) || '-' || substr(h, 21, 12))
         FROM (SELECT id AS row, hex(randomblob(16)) AS h FROM contacts) WHERE id = row;
       CREATE UNIQUE INDEX contacts_uid ON contacts(uid);
       ALTER TABLE contacts ADD COLUMN import_id INTEGER;
       ALTER TABLE contact_numbers ADD COLUMN import_id INTEGER;
       CREATE INDEX contacts_import ON contacts(import_id) WHERE import_id IS NOT NULL;
       CREATE INDEX contact_numbers_import ON contact_numbers(import_id) WHERE import_id IS NOT NULL;
       CREATE TABLE contact_imports(id INTEGER PRIMARY KEY AUTOINCREMENT,
                                    started_at INTEGER NOT NULL);)",
};
static_assert(std::size(kMigrations) == ContactStore::kSchemaVersion);

}  // namespace

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

std::string NumberKey(const ContactNumber& n) { return n.e164.empty() ? "s:" + n.standard : n.e164; }

std::string NewContactUid() { return "urn:uuid:" + calls::NewUuidV7(NowMs()); }

std::string FieldsProblem(std::string_view name, std::string_view organisation,
                          std::string_view note, std::string_view uid,
                          const std::vector<std::string_view>& numbers) {
  std::string problem;
  const auto check = [&](const char* field, std::string_view text, size_t max, bool breaks) {
    if (problem.empty())
      if (const std::string why = TextProblem(text, max, breaks); !why.empty())
        problem = std::string(field) + ": " + why;
  };
  check("name", name, kMaxNameBytes, false);
  check("organisation", organisation, kMaxNameBytes, false);
  check("note", note, kMaxNoteBytes, true);
  check("uid", uid, kMaxNameBytes, false);
  for (std::string_view number : numbers) check("number", number, kMaxNumberBytes, false);
  return problem;
}

void ContactStore::Impl::WriteFailed(const std::string& doing, const SqliteError& e) const {
  const std::string why = "contacts in " + path + ": " + doing + ": " + e.what();
  if (e.Code() == SQLITE_FULL) throw DiskFull(why);
  if (e.Code() == SQLITE_BUSY || e.Code() == SQLITE_LOCKED)
    throw Busy("contacts in " + path + ": " + doing +
               ": another program kept the call log's write lock too long; try again");
  throw ContactStoreError(why);
}

// The version of the contact tables in the file, 0 for none.
int ContactStore::Impl::StoredVersion() {
  if (db->Int("SELECT count(*) FROM sqlite_master WHERE name = 'schema_parts'") == 0) return 0;
  Statement s(*db, "SELECT version FROM schema_parts WHERE part = 'contacts'");
  const int version = s.Step() ? int(s.Int(0)) : 0;
  s.Reset();
  return version;
}

void ContactStore::Impl::Open(bool readOnly) {
  db = readOnly ? std::make_unique<Database>(calls::sqlite::ReadOnlyUri(path),
                                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)
                : std::make_unique<Database>(path, SQLITE_OPEN_READWRITE);
  sqlite3_busy_timeout(db->Handle(), 5000);
  if (!readOnly) {
    db->Exec("PRAGMA synchronous = FULL");
    // As the call log's own connection keeps it: an import commits many
    // times, and the WAL is folded in and cut back to stay small on a small disk.
    db->Exec("PRAGMA wal_autocheckpoint = 100");
    db->Exec("PRAGMA journal_size_limit = 1048576");
  }
  if (db->Int("PRAGMA application_id") != kCallLogApplicationId)
    Refuse("not a call log; left untouched");
  // The write lock only where there is something to write (tables to add or
  // migrate, a new region): a phone book opened for a request, while an
  // import or another program writes the log, waits for nothing.
  std::optional<Transaction> t;
  if (!readOnly) {
    const int found = StoredVersion();
    if (found < kSchemaVersion || (requestedRegion && StoredRegion() != forms.Region()))
      t.emplace(*db);
  }
  const int version = StoredVersion();
  if (version > kSchemaVersion)
    Refuse("written by a newer version of kestrune (contacts schema " + std::to_string(version) +
           ", this one knows up to " + std::to_string(kSchemaVersion) + "); left untouched");
  if (readOnly && version == 0) throw NoPhoneBook("contacts in " + path + ": the log holds no phone book");
  if (readOnly && version < kSchemaVersion)
    Refuse("kept by an older version of kestrune; they are read once a program that writes the "
           "log (serve, monitor or simulate --db) has opened it");
  bool changed = version < kSchemaVersion;
  if (changed) {
    db->Exec("CREATE TABLE IF NOT EXISTS schema_parts(part TEXT PRIMARY KEY, version INTEGER NOT NULL)");
    for (int v = version; v < kSchemaVersion; ++v) db->Exec(kMigrations[v]);
    Statement(*db, "INSERT OR REPLACE INTO schema_parts(part, version) VALUES ('contacts', ?1)")
        .Bind(1, int64_t(kSchemaVersion))
        .Run();
  }
  changed = SettleRegion() || changed;  // writes only with a region requested
  if (changed && t) t->Commit();  // without one, each write committed itself
  const std::string match = std::string(R"(SELECT c.id, c.name, n.label FROM contact_numbers n
      JOIN contacts c ON c.id = n.contact_id WHERE )") + kShownContactToImport + " AND " +
                            kShownNumberToImport + " AND ";
  byE164 = std::make_unique<Statement>(
      *db, std::string(match) + "n.e164 = ?1 ORDER BY n.id LIMIT 1");
  // With the caller's E.164 known, only numbers that have none match by
  // standard form: two parsed numbers that differ are different numbers, even
  // when their last 8 digits agree.
  byStandard = std::make_unique<Statement>(
      *db, std::string(match) +
               "n.standard = ?2 AND (?1 = '' OR n.e164 = '') "
               "ORDER BY n.id LIMIT 1");
  byUid = std::make_unique<Statement>(
      *db, std::string("SELECT c.id FROM contacts c WHERE c.uid = ?1 AND ") + kShownContactToImport);
  insertContact = std::make_unique<Statement>(
      *db, "INSERT INTO contacts(name, organisation, note, updated_at, uid, import_id) "
           "VALUES (?1, ?2, ?3, ?4, ?5, nullif(?6, 0))");
  insertNumber = std::make_unique<Statement>(
      *db, "INSERT INTO contact_numbers(contact_id, entered, e164, standard, label, import_id) "
           "VALUES (?1, ?2, ?3, ?4, ?5, nullif(?6, 0))");
}

// The region the stored E.164 forms were derived in is the phone book's own
// setting, so that every reader matches callers as the writer did. A new
// region given derives them again; returns whether anything was written.
std::optional<std::string> ContactStore::Impl::StoredRegion() {
  std::optional<std::string> stored;
  Statement s(*db, "SELECT value FROM contact_settings WHERE key = 'region'");
  if (s.Step()) stored = s.Text(0);
  s.Reset();
  return stored;
}

bool ContactStore::Impl::SettleRegion() {
  const std::optional<std::string> stored = StoredRegion();
  if (!requestedRegion) {
    if (!stored || *stored == forms.Region()) return false;
    try {
      forms = NumberForms(*stored);
    } catch (const std::invalid_argument&) {
      Refuse("its region '" + *stored + "' is unknown to this libphonenumber; left untouched");
    }
    return false;
  }
  if (stored == forms.Region()) return false;
  Statement(*db, "INSERT OR REPLACE INTO contact_settings(key, value) VALUES ('region', ?1)")
      .Bind(1, forms.Region())
      .Run();
  if (!stored) return true;
  std::vector<std::pair<int64_t, std::string>> numbers;
  {
    Statement s(*db, "SELECT id, entered FROM contact_numbers");
    while (s.Step()) numbers.emplace_back(s.Int(0), s.Text(1));
  }
  Statement update(*db, "UPDATE contact_numbers SET e164 = ?2 WHERE id = ?1");
  for (const auto& [id, entered] : numbers) update.Bind(1, id).Bind(2, forms.E164(entered)).Run();
  return true;
}

std::vector<ContactNumber> ContactStore::Impl::Numbers(const std::vector<ParsedNumber>& parsed,
                                                       std::string& problem) const {
  return InMatchingForms(forms, parsed, problem);
}

std::vector<ContactNumber> InMatchingForms(const NumberForms& forms,
                                           const std::vector<ParsedNumber>& parsed,
                                           std::string& problem) {
  std::vector<ContactNumber> numbers;
  for (const ParsedNumber& p : parsed) {
    ContactNumber n = forms.Forms(Trimmed(p.entered), p.label);
    if (n.standard.empty()) {
      if (problem.empty()) problem = "number '" + p.entered + "' has fewer than 3 digits";
      continue;
    }
    bool seen = false;
    for (const ContactNumber& m : numbers) seen = seen || NumberKey(m) == NumberKey(n);
    if (!seen) numbers.push_back(std::move(n));
  }
  return numbers;
}

std::optional<ContactMatch> ContactStore::Impl::Match(const std::string& e164,
                                                      const std::string& standard,
                                                      int64_t importId) const {
  if (!e164.empty()) byE164->Bind(1, e164).Bind(9, importId);
  if (!standard.empty()) byStandard->Bind(1, e164).Bind(2, standard).Bind(9, importId);
  for (Statement* s : {e164.empty() ? nullptr : byE164.get(), standard.empty() ? nullptr : byStandard.get()}) {
    if (s && s->Step()) {
      ContactMatch m{s->Int(0), s->Text(1), LabelFromText(s->Text(2)).value_or(Label::Other)};
      s->Reset();
      return m;
    }
  }
  return std::nullopt;
}

std::optional<int64_t> ContactStore::Impl::MatchUid(const std::string& uid, int64_t importId) const {
  if (uid.empty()) return std::nullopt;
  byUid->Bind(1, uid).Bind(9, importId);
  std::optional<int64_t> found;
  if (byUid->Step()) found = byUid->Int(0);
  byUid->Reset();
  return found;
}

int64_t ContactStore::Impl::Insert(const Contact& c, int64_t importId) {
  insertContact->Bind(1, c.name).Bind(2, c.organisation).Bind(3, c.note).Bind(4, NowMs())
      .Bind(5, c.uid.empty() ? NewContactUid() : c.uid)
      .Bind(6, importId)
      .Run();
  const int64_t id = sqlite3_last_insert_rowid(db->Handle());
  InsertNumbers(id, c.numbers, importId);
  return id;
}

void ContactStore::Impl::InsertNumbers(int64_t id, const std::vector<ContactNumber>& numbers,
                                       int64_t importId) {
  for (const ContactNumber& n : numbers)
    insertNumber->Bind(1, id).Bind(2, n.entered).Bind(3, n.e164).Bind(4, n.standard)
        .Bind(5, ToText(n.label))
        .Bind(6, importId)
        .Run();
}

std::vector<Contact> ContactStore::Impl::Read(const std::string& where,
                                              std::optional<int64_t> id) const {
  std::vector<Contact> contacts;
  std::map<int64_t, size_t> index;
  Statement c(*db, "SELECT id, name, organisation, note, uid FROM contacts c WHERE " + where +
                       kShownContact + " ORDER BY name COLLATE NOCASE, id");
  if (id) c.Bind(1, *id);
  while (c.Step()) {
    index[c.Int(0)] = contacts.size();
    contacts.push_back({c.Int(0), c.Text(1), c.Text(2), c.Text(3), {}, c.Text(4)});
  }
  Statement n(*db, "SELECT contact_id, entered, e164, standard, label FROM contact_numbers n WHERE " +
                       std::string(id ? "contact_id = ?1 AND " : "") + kShownNumber + " ORDER BY id");
  if (id) n.Bind(1, *id);
  while (n.Step()) {
    const auto at = index.find(n.Int(0));
    if (at == index.end()) continue;
    contacts[at->second].numbers.push_back(
        {n.Text(1), n.Text(2), n.Text(3), LabelFromText(n.Text(4)).value_or(Label::Other)});
  }
  return contacts;
}

ContactStore::ContactStore(const std::string& path, std::optional<std::string> region)
    : impl_(std::make_unique<Impl>(path, NumberForms(region.value_or("IR")))) {
  if (region) impl_->requestedRegion = impl_->forms.Region();
  try {
    impl_->Open(false);
  } catch (const SqliteError& e) {
    if (e.Code() == SQLITE_BUSY || e.Code() == SQLITE_LOCKED)
      throw Busy("contacts in " + path + ": cannot open them: another program kept the call log's "
                 "write lock too long; try again");
    impl_->Refuse(std::string("cannot open them: ") + e.what());
  }
}

ContactStore::ContactStore(const std::string& path, ReadOnly)
    : impl_(std::make_unique<Impl>(path, NumberForms())) {
  try {
    impl_->Open(true);
  } catch (const SqliteError& e) {
    impl_->Refuse(std::string("cannot read them: ") + e.what());
  }
}

ContactStore::~ContactStore() = default;

const NumberForms& ContactStore::Forms() const { return impl_->forms; }

std::string TooManyNumbers() {
  return "more than " + std::to_string(kMaxContactNumbers) + " numbers";
}

namespace {

// The contact with its numbers in their matching forms; throws for one that
// cannot be stored.
Contact Checked(const Contact& in, std::vector<ContactNumber> numbers,
                const std::string& problem) {
  Contact c = in;
  c.name = Trimmed(in.name);
  c.organisation = Trimmed(in.organisation);
  c.note = Trimmed(in.note);
  if (c.name.empty()) throw InvalidContact("a contact needs a name");
  std::vector<std::string_view> entered;
  for (const ContactNumber& n : in.numbers) entered.push_back(n.entered);
  if (const std::string bad = FieldsProblem(c.name, c.organisation, c.note, c.uid, entered);
      !bad.empty())
    throw InvalidContact(bad);
  if (in.numbers.size() > kMaxContactNumbers) throw InvalidContact(TooManyNumbers());
  if (!problem.empty()) throw InvalidContact(problem);
  if (numbers.empty()) throw InvalidContact("a contact needs a number");
  c.numbers = std::move(numbers);
  return c;
}

std::vector<ParsedNumber> Entered(const Contact& c) {
  std::vector<ParsedNumber> parsed;
  for (const ContactNumber& n : c.numbers) parsed.push_back({n.entered, n.label});
  return parsed;
}

}  // namespace

int64_t ContactStore::Add(const Contact& contact) {
  std::lock_guard lock(impl_->mutex);
  std::string problem;
  const Contact c = Checked(contact, impl_->Numbers(Entered(contact), problem), problem);
  try {
    Transaction t(*impl_->db);
    const int64_t id = impl_->Insert(c);
    t.Commit();
    return id;
  } catch (const SqliteError& e) {
    impl_->WriteFailed("cannot store a contact", e);
  }
}

bool ContactStore::Update(const Contact& contact) {
  std::lock_guard lock(impl_->mutex);
  std::string problem;
  const Contact c = Checked(contact, impl_->Numbers(Entered(contact), problem), problem);
  try {
    Transaction t(*impl_->db);
    Statement(*impl_->db,
              std::string("UPDATE contacts AS c SET name = ?2, organisation = ?3, note = ?4, "
                          "updated_at = ?5 WHERE id = ?1 AND ") +
                  kShownContact)
        .Bind(1, c.id).Bind(2, c.name).Bind(3, c.organisation).Bind(4, c.note).Bind(5, NowMs())
        .Run();
    if (impl_->db->Changes() == 0) return false;
    Statement(*impl_->db, "DELETE FROM contact_numbers WHERE contact_id = ?1").Bind(1, c.id).Run();
    impl_->InsertNumbers(c.id, c.numbers);
    t.Commit();
    return true;
  } catch (const SqliteError& e) {
    impl_->WriteFailed("cannot store a contact", e);
  }
}

bool ContactStore::Remove(int64_t id) {
  std::lock_guard lock(impl_->mutex);
  try {
    Transaction t(*impl_->db);
    // A contact an import is still writing is not there yet.
    Statement(*impl_->db, std::string("DELETE FROM contacts AS c WHERE id = ?1 AND ") + kShownContact)
        .Bind(1, id)
        .Run();
    if (impl_->db->Changes() == 0) return false;
    // Those an import still being written gave it go too: none is left of a
    // contact that is gone.
    Statement(*impl_->db, "DELETE FROM contact_numbers WHERE contact_id = ?1").Bind(1, id).Run();
    t.Commit();
    return true;
  } catch (const SqliteError& e) {
    impl_->WriteFailed("cannot remove a contact", e);
  }
}

std::optional<Contact> ContactStore::Get(int64_t id) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Contact> found = impl_->Read("id = ?1 AND ", id);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<Contact> ContactStore::List() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->Read("", std::nullopt);
}

size_t ContactStore::Count() const {
  std::lock_guard lock(impl_->mutex);
  return size_t(impl_->db->Int(std::string("SELECT count(*) FROM contacts c WHERE ") + kShownContact));
}

std::vector<std::string> ContactStore::NumbersNamed(const calls::SearchTerms& terms) const {
  std::vector<std::string> standards;
  if (terms.number) return standards;
  std::lock_guard lock(impl_->mutex);
  try {
    Statement s(*impl_->db, std::string(R"(SELECT DISTINCT n.entered FROM contact_numbers n
        JOIN contacts c ON c.id = n.contact_id
        WHERE n.contact_id IN (SELECT rowid FROM contact_search WHERE contact_search MATCH ?1)
          AND )") + kShownContact + " AND " + kShownNumber);
    s.Bind(1, calls::FtsQuery(terms));
    while (s.Step()) standards.push_back(s.Text(0));
  } catch (const SqliteError& e) {
    impl_->Refuse(std::string("cannot search them: ") + e.what());
  }
  return standards;
}

std::optional<ContactMatch> ContactStore::Lookup(std::string_view number) const {
  const std::string standard = NumberForms::Standard(number);
  if (standard.empty()) return std::nullopt;
  const std::string e164 = impl_->forms.E164(number);
  std::lock_guard lock(impl_->mutex);
  return impl_->Match(e164, standard);
}

std::optional<ContactMatch> ContactStore::LookupParty(std::string_view partyKey,
                                                     std::string_view number) const {
  if (!numbers::IsCallable(partyKey)) return std::nullopt;
  const std::string standard = NumberForms::Standard(number);
  const std::string e164(numbers::E164OfKey(partyKey));
  if (standard.empty() && e164.empty()) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  return impl_->Match(e164, standard);
}

}  // namespace kestrune::contacts
