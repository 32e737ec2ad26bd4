// SPDX-License-Identifier: Apache-2.0
#pragma once
// The archive's PostgreSQL end (libpq): brings the schema up to date and writes
// call updates, a batch in one transaction (COPY into a staging table, then the
// tables filled from it). Idempotent: an update already there is
// left as it is, and a call's latest state only moves to a higher update, so
// repeats and updates that arrive out of order change nothing they should not.
// A call id belongs to the site that first published it; other sites' updates for
// it are dropped from the batch and counted (ForeignUpdates).
// Not thread-safe: one connection, one thread.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/CallUpdate.h"

struct pg_conn;
struct pg_result;

namespace kestrune::archive {

// A failure of the server or the connection; the text never holds the DSN.
struct PgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The DSN as it may be shown: its options as libpq reads them (key=value or URI
// form), every secret one left out.
std::string RedactedDsn(const std::string& dsn);
// Whether libpq can read the DSN at all.
bool ReadableDsn(const std::string& dsn);

class PgStore {
 public:
  explicit PgStore(std::string dsn);
  ~PgStore();
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  // Connects when not connected and applies the migrations not yet applied.
  void Open();
  bool IsOpen() const;
  // Writes the updates in one transaction; on PgError nothing of them is written
  // and the connection is closed, to be opened again.
  void Write(const std::vector<CallUpdate>& updates);

  // The same in two halves, so the caller can do other work while PostgreSQL fills
  // the tables: Begin hands the batch over (the COPY is done when it returns), and
  // the transaction is committed once Poll returns true or Finish returns. One
  // batch at a time; either may throw PgError, after which nothing of the batch is
  // written and the store is idle.
  void Begin(const std::vector<CallUpdate>& updates);
  bool Busy() const { return busy_; }
  int Socket() const;     // to wait on for Poll; -1 when not open
  bool Poll();            // does not block
  void Finish();          // waits
  // Of the batch last committed: the updates refused as another site's call (a
  // call id belongs to the site that published it first), written nowhere.
  uint64_t ForeignUpdates() const { return foreign_; }

 private:
  void Exec(const char* sql);
  // Takes `result`; unless its status is `status`, closes and throws PgError.
  void Expect(pg_result* result, int status);
  [[noreturn]] void Fail(const std::string& error);
  void Close();

  const std::string dsn_;
  pg_conn* conn_ = nullptr;
  std::string rows_;  // the COPY text of the batch being written, kept for its capacity
  bool busy_ = false;
  uint64_t foreign_ = 0;
  std::vector<std::string> newSites_, newBoxes_;  // of the batch being written
  // Written in a committed transaction of this connection, so known to be there.
  std::unordered_set<std::string> knownSites_, knownBoxes_;
};

}  // namespace kestrune::archive
