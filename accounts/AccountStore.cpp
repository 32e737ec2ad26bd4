// SPDX-License-Identifier: Apache-2.0
#include "accounts/AccountStore.h"

#include <chrono>
#include <mutex>

#include "accounts/Secrets.h"
#include "calls/Sqlite.h"

namespace kestrune::accounts {
namespace {

using calls::sqlite::Database;
using calls::sqlite::SqliteError;
using calls::sqlite::Statement;
using calls::sqlite::Transaction;

// The call log's application_id ('KstC'): accounts live only in a call log.
constexpr int64_t kCallLogApplicationId = 0x4B737443;
constexpr int64_t kDayMs = int64_t(24) * 3600 * 1000;
// A token's last use is written at most this often: a busy client must not
// turn every read into a write.
constexpr int64_t kLastUseStepMs = 60 * 1000;

// Each entry takes the account tables from the version before it to its own.
const char* const kMigrations[] = {
    R"(CREATE TABLE accounts(
         id INTEGER PRIMARY KEY,
         name TEXT NOT NULL UNIQUE,
         role TEXT NOT NULL CHECK (role IN ('viewer', 'operator', 'admin')),
         password_hash TEXT NOT NULL,
         created_at INTEGER NOT NULL, password_changed_at INTEGER NOT NULL);
       CREATE TABLE api_tokens(
         id INTEGER PRIMARY KEY,
         name TEXT NOT NULL,
         scope TEXT NOT NULL CHECK (scope IN ('read', 'write', 'admin')),
         token_hash TEXT NOT NULL UNIQUE,
         created_at INTEGER NOT NULL, expires_at INTEGER, last_used_at INTEGER);
       CREATE TABLE audit(
         id INTEGER PRIMARY KEY,
         at INTEGER NOT NULL, who TEXT NOT NULL, address TEXT NOT NULL,
         action TEXT NOT NULL, detail TEXT NOT NULL);
       CREATE INDEX audit_at ON audit(at);)",
};
static_assert(std::size(kMigrations) == AccountStore::kSchemaVersion);

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Bytes that start a UTF-8 sequence of n bytes, and whether the text is
// well-formed UTF-8 with no C0, DEL or C1 control character.
bool CleanUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    if (b < 0x20 || b == 0x7F) return false;
    if (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;  // C1 and NBSP
    i += n;
  }
  return true;
}

}  // namespace

std::string NameProblem(std::string_view name) {
  if (name.empty() || name.size() > 64) return "a name has 1 to 64 bytes";
  if (!CleanUtf8(name)) return "a name is UTF-8 text without control characters";
  if (name.find(' ') != std::string_view::npos) return "a name has no blanks";
  return "";
}

struct AccountStore::Impl {
  std::string path;
  std::unique_ptr<Database> db;
  mutable std::mutex mutex;

  [[noreturn]] void Refuse(const std::string& why) const {
    throw AccountError("accounts in " + path + ": " + why);
  }

  int StoredVersion() {
    if (db->Int("SELECT count(*) FROM sqlite_master WHERE name = 'schema_parts'") == 0) return 0;
    Statement s(*db, "SELECT version FROM schema_parts WHERE part = 'accounts'");
    const int version = s.Step() ? int(s.Int(0)) : 0;
    s.Reset();
    return version;
  }

  void Open() {
    db = std::make_unique<Database>(path, SQLITE_OPEN_READWRITE);
    sqlite3_busy_timeout(db->Handle(), 5000);
    db->Exec("PRAGMA synchronous = FULL");
    if (db->Int("PRAGMA application_id") != kCallLogApplicationId) Refuse("not a call log; left untouched");
    Transaction t(*db);
    const int version = StoredVersion();
    if (version > kSchemaVersion)
      Refuse("written by a newer version of kestrune (accounts schema " + std::to_string(version) +
             "); left untouched");
    if (version == kSchemaVersion) return;
    db->Exec("CREATE TABLE IF NOT EXISTS schema_parts(part TEXT PRIMARY KEY, version INTEGER NOT NULL)");
    for (int v = version; v < kSchemaVersion; ++v) db->Exec(kMigrations[v]);
    Statement(*db, "INSERT OR REPLACE INTO schema_parts(part, version) VALUES ('accounts', ?1)")
        .Bind(1, int64_t(kSchemaVersion))
        .Run();
    t.Commit();
  }

  std::optional<Account> Read(const char* where, const auto& bind) const {
    Statement s(*db, std::string("SELECT id, name, role, created_at FROM accounts WHERE ") + where);
    bind(s);
    if (!s.Step()) return std::nullopt;
    Account account{s.Int(0), s.Text(1), RoleFromName(s.Text(2)).value_or(Role::kViewer), s.Int(3)};
    s.Reset();
    return account;
  }

  void Change(const char* sql, const std::string& name, const auto& bind) {
    Statement s(*db, sql);
    bind(s);
    s.Run();
    if (db->Changes() == 0) throw InvalidAccount("no account is named '" + name + "'");
  }
};

AccountStore::AccountStore(const std::string& logPath) : impl_(std::make_unique<Impl>()) {
  impl_->path = logPath;
  impl_->Open();
}

AccountStore::~AccountStore() = default;

void AccountStore::AddUser(const std::string& name, Role role, const std::string& password) {
  if (const auto problem = NameProblem(name); !problem.empty()) throw InvalidAccount(problem);
  if (const auto problem = PasswordProblem(password, name); !problem.empty()) throw InvalidAccount(problem);
  const std::string hash = HashPassword(password);
  std::lock_guard lock(impl_->mutex);
  try {
    const int64_t now = NowMs();
    Statement(*impl_->db,
              "INSERT INTO accounts(name, role, password_hash, created_at, password_changed_at) "
              "VALUES (?1, ?2, ?3, ?4, ?4)")
        .Bind(1, name)
        .Bind(2, RoleName(role))
        .Bind(3, hash)
        .Bind(4, now)
        .Run();
  } catch (const SqliteError& error) {
    if (error.ExtendedCode() == SQLITE_CONSTRAINT_UNIQUE)
      throw InvalidAccount("an account is already named '" + name + "'");
    throw;
  }
}

void AccountStore::RemoveUser(const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  impl_->Change("DELETE FROM accounts WHERE name = ?1", name, [&](Statement& s) { s.Bind(1, name); });
}

void AccountStore::SetPassword(const std::string& name, const std::string& password) {
  if (const auto problem = PasswordProblem(password, name); !problem.empty()) throw InvalidAccount(problem);
  const std::string hash = HashPassword(password);
  std::lock_guard lock(impl_->mutex);
  impl_->Change("UPDATE accounts SET password_hash = ?2, password_changed_at = ?3 WHERE name = ?1", name,
                [&](Statement& s) { s.Bind(1, name).Bind(2, hash).Bind(3, NowMs()); });
}

void AccountStore::SetRole(const std::string& name, Role role) {
  std::lock_guard lock(impl_->mutex);
  impl_->Change("UPDATE accounts SET role = ?2 WHERE name = ?1", name,
                [&](Statement& s) { s.Bind(1, name).Bind(2, RoleName(role)); });
}

std::vector<Account> AccountStore::Users() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Account> users;
  Statement s(*impl_->db, "SELECT id, name, role, created_at FROM accounts ORDER BY name");
  while (s.Step()) users.push_back({s.Int(0), s.Text(1), RoleFromName(s.Text(2)).value_or(Role::kViewer), s.Int(3)});
  return users;
}

bool AccountStore::HasUsers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->db->Int("SELECT EXISTS (SELECT 1 FROM accounts)") != 0;
}

std::optional<Account> AccountStore::UserById(int64_t id) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->Read("id = ?1", [&](Statement& s) { s.Bind(1, id); });
}

std::optional<Account> AccountStore::SignIn(const std::string& name, const std::string& password) const {
  std::optional<std::string> hash;
  std::optional<Account> account;
  {
    std::lock_guard lock(impl_->mutex);
    account = impl_->Read("name = ?1", [&](Statement& s) { s.Bind(1, name); });
    if (account) {
      Statement s(*impl_->db, "SELECT password_hash FROM accounts WHERE id = ?1");
      s.Bind(1, account->id);
      if (s.Step()) hash = s.Text(0);
      s.Reset();
    }
  }
  // The hash is checked outside the lock: its 0.1 s holds up no other request.
  if (!hash) {
    SpendVerifyTime(password);
    return std::nullopt;
  }
  if (!VerifyPassword(*hash, password)) return std::nullopt;
  return account;
}

std::string AccountStore::CreateToken(const std::string& name, Role scope, std::optional<int> days) {
  if (const auto problem = NameProblem(name); !problem.empty()) throw InvalidAccount(problem);
  if (days && (*days < 1 || *days > 3650)) throw InvalidAccount("a token expires in 1 to 3650 days");
  const std::string token = NewToken();
  const int64_t now = NowMs();
  std::lock_guard lock(impl_->mutex);
  Statement(*impl_->db,
            "INSERT INTO api_tokens(name, scope, token_hash, created_at, expires_at) VALUES (?1, ?2, ?3, ?4, ?5)")
      .Bind(1, name)
      .Bind(2, ScopeName(scope))
      .Bind(3, TokenHash(token))
      .Bind(4, now)
      .Bind(5, days ? std::optional<int64_t>(now + *days * kDayMs) : std::nullopt)
      .Run();
  return token;
}

void AccountStore::RevokeToken(const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  Statement s(*impl_->db, "DELETE FROM api_tokens WHERE name = ?1");
  s.Bind(1, name).Run();
  if (impl_->db->Changes() == 0) throw InvalidAccount("no token is named '" + name + "'");
}

std::vector<TokenInfo> AccountStore::Tokens() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<TokenInfo> tokens;
  Statement s(*impl_->db,
              "SELECT id, name, scope, created_at, expires_at, last_used_at FROM api_tokens ORDER BY name, id");
  while (s.Step())
    tokens.push_back({s.Int(0), s.Text(1), RoleFromScope(s.Text(2)).value_or(Role::kViewer), s.Int(3),
                      s.OptionalInt(4), s.OptionalInt(5)});
  return tokens;
}

std::optional<TokenInfo> AccountStore::UseToken(std::string_view token, int64_t nowMs) {
  if (!token.starts_with("kst_") || token.size() > 128) return std::nullopt;
  const std::string hash = TokenHash(token);
  std::lock_guard lock(impl_->mutex);
  Statement s(*impl_->db,
              "SELECT id, name, scope, created_at, expires_at, last_used_at FROM api_tokens WHERE token_hash = ?1");
  s.Bind(1, hash);
  if (!s.Step()) return std::nullopt;
  TokenInfo info{s.Int(0), s.Text(1), RoleFromScope(s.Text(2)).value_or(Role::kViewer), s.Int(3),
                 s.OptionalInt(4), s.OptionalInt(5)};
  s.Reset();
  if (info.expiresAt && *info.expiresAt <= nowMs) return std::nullopt;
  if (!info.lastUsedAt || nowMs - *info.lastUsedAt >= kLastUseStepMs) {
    try {
      Statement(*impl_->db, "UPDATE api_tokens SET last_used_at = ?2 WHERE id = ?1").Bind(1, info.id).Bind(2, nowMs).Run();
      info.lastUsedAt = nowMs;
    } catch (const SqliteError&) {
      // A busy or full log costs the record of a use, never the request.
    }
  }
  return info;
}

void AccountStore::Audit(const AuditEntry& entry) {
  std::lock_guard lock(impl_->mutex);
  Statement(*impl_->db, "INSERT INTO audit(at, who, address, action, detail) VALUES (?1, ?2, ?3, ?4, ?5)")
      .Bind(1, entry.at)
      .Bind(2, entry.who)
      .Bind(3, entry.address)
      .Bind(4, entry.action)
      .Bind(5, entry.detail)
      .Run();
}

std::vector<AuditEntry> AccountStore::AuditLog(int limit) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<AuditEntry> entries;
  Statement s(*impl_->db, "SELECT at, who, address, action, detail FROM audit ORDER BY id DESC LIMIT ?1");
  s.Bind(1, int64_t(limit));
  while (s.Step()) entries.push_back({s.Int(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4)});
  return entries;
}

}  // namespace kestrune::accounts
