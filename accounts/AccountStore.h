// SPDX-License-Identifier: Apache-2.0
#pragma once
// The people and programs that may use the service: accounts (a name, a role,
// an Argon2id password hash), API tokens (a name, a scope, an expiry, their
// last use; kept only as a hash) and the audit of every write, kept in the
// call log's SQLite file beside the calls, so that a backup holds them too.
//
// Its tables carry their own schema version (schema_parts, part "accounts"),
// as the phone book's do. Every call reads the file as it is, so an account
// or a token made or revoked by another process (kestrune users, tokens)
// counts at the next request.
//
// Threads: one store per thread, or one guarded by its own mutex (it is).

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/Roles.h"

namespace kestrune::accounts {

class AccountError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the caller asked cannot be done as given (a bad name or password, a
// name taken, none such): the caller's to correct, unlike a fault of the file.
class InvalidAccount : public AccountError {
 public:
  using AccountError::AccountError;
};

struct Account {
  int64_t id = 0;
  std::string name;
  Role role = Role::kViewer;
  int64_t createdAt = 0;  // ms since the epoch, UTC
};

struct TokenInfo {
  int64_t id = 0;
  std::string name;
  Role scope = Role::kViewer;
  int64_t createdAt = 0;
  std::optional<int64_t> expiresAt, lastUsedAt;
};

struct AuditEntry {
  int64_t at = 0;
  std::string who, address, action, detail;
};

// A name an account or a token may have: 1 to 64 bytes of UTF-8 without
// blanks or control characters. Returns why not, "" if it may.
std::string NameProblem(std::string_view name);

class AccountStore {
 public:
  // Opens the accounts of the call log at path (which must exist: the call
  // log makes the file), giving it their tables when it has none.
  explicit AccountStore(const std::string& logPath);
  ~AccountStore();

  // Throw InvalidAccount for a bad name or password, a name taken, or none such.
  void AddUser(const std::string& name, Role, const std::string& password);
  void RemoveUser(const std::string& name);
  void SetPassword(const std::string& name, const std::string& password);
  void SetRole(const std::string& name, Role);
  std::vector<Account> Users() const;  // by name
  bool HasUsers() const;
  std::optional<Account> UserById(int64_t id) const;
  // The account whose name and password these are; the same time whether the
  // name has no account or the password is wrong.
  std::optional<Account> SignIn(const std::string& name, const std::string& password) const;

  // A new token (its text, shown once; only its hash is kept). days: it
  // expires that many days from now; nullopt: never.
  std::string CreateToken(const std::string& name, Role scope, std::optional<int> days);
  void RevokeToken(const std::string& name);  // every token of that name
  std::vector<TokenInfo> Tokens() const;      // unrevoked, by name
  // The token's details when it is one of ours, unrevoked and unexpired at
  // nowMs; records its use (at most once a minute per token).
  std::optional<TokenInfo> UseToken(std::string_view token, int64_t nowMs);

  void Audit(const AuditEntry&);
  std::vector<AuditEntry> AuditLog(int limit) const;  // newest first

  static constexpr int kSchemaVersion = 1;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::accounts
