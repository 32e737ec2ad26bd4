// SPDX-License-Identifier: Apache-2.0
// The README's table of the call log's tables, for people who read the file
// with sqlite3, names every table a log with a phone book has.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "calls/CallLog.h"
#include "calls/Sqlite.h"
#include "contacts/ContactStore.h"

namespace kestrune::contacts {
namespace {

TEST(CallLogFile, EveryTableIsInTheReadmesTableOfTables) {
  std::ifstream in(KESTRUNE_README);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string readme = whole.str();
  const size_t from = readme.find("| Table | Key | What a row is |");
  ASSERT_NE(from, std::string::npos) << "the README has no table of the call log's tables";
  const std::string table = readme.substr(from, readme.find("\n\n", from) - from);

  const std::string path =
      (std::filesystem::temp_directory_path() / ("kestrune-tables-" + std::to_string(getpid()) + ".db"))
          .string();
  { calls::CallLog log(path); }
  { ContactStore store(path, std::nullopt); }  // its phone book
  calls::sqlite::Database db(path, SQLITE_OPEN_READONLY);
  // FTS5 keeps its own tables (call_search_data, ...) under its table's name.
  calls::sqlite::Statement tables(db, R"(SELECT name FROM sqlite_schema WHERE type = 'table'
      AND name NOT LIKE 'sqlite\_%' ESCAPE '\' AND name != 'schema_parts'
      AND name NOT IN (SELECT s.name FROM sqlite_schema s, sqlite_schema f
                       WHERE f.sql LIKE 'CREATE VIRTUAL TABLE%' AND s.name LIKE f.name || '\_%' ESCAPE '\'))");
  int seen = 0;
  while (tables.Step()) {
    const std::string name = tables.Text(0);
    EXPECT_NE(table.find("`" + name + "`"), std::string::npos) << name << " is not in the README";
    ++seen;
  }
  EXPECT_GT(seen, 10);
  for (const char* suffix : {"", "-wal", "-shm", ".lock"}) std::filesystem::remove(path + suffix);
}

}  // namespace
}  // namespace kestrune::contacts
