// SPDX-License-Identifier: Apache-2.0
#pragma once
// A small RAII layer over the SQLite C API: a connection and prepared
// statements that reset themselves. Errors throw SqliteError with SQLite's
// primary and extended code.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrune::calls::sqlite {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int Code() const { return code_ & 0xFF; }
  int ExtendedCode() const { return code_; }

 private:
  int code_;
};

// A file: URI that opens path read-only (with SQLITE_OPEN_READONLY |
// SQLITE_OPEN_URI) for a reader that may not write beside it: immutable (no
// locks, no -shm) where its folder cannot be written and no WAL was left in it.
std::string ReadOnlyUri(const std::string& path);

class Statement;

class Database {
 public:
  Database(const std::string& path, int flags);  // SQLITE_OPEN_* flags
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Exec(const std::string& sql);  // one or more statements, no results
  int64_t Int(const std::string& sql);  // the first column of the first row
  int Changes() const { return sqlite3_changes(db_); }
  sqlite3* Handle() const { return db_; }
  [[noreturn]] void Fail(int rc, std::string_view what) const;

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Database&, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Bind by 1-based index; each returns *this for chaining.
  Statement& Bind(int i, int64_t v);
  Statement& Bind(int i, std::string_view v);
  Statement& Bind(int i, const std::optional<int64_t>& v);
  Statement& BindNull(int i);

  bool Step();  // true while a row is ready; false when done (then resets)
  void Run();   // steps to the end
  void Reset();

  int64_t Int(int column) const;
  std::optional<int64_t> OptionalInt(int column) const;
  std::string Text(int column) const;

 private:
  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE (the write lock at once, so a commit never meets a busy
// upgrade); rolled back on scope exit unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    db_.Exec("COMMIT");
    done_ = true;
  }

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace kestrune::calls::sqlite
