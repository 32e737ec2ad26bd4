// SPDX-License-Identifier: Apache-2.0
// Accounts, tokens and the audit on real call log files.
#include "accounts/AccountStore.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "accounts/Secrets.h"
#include "calls/CallLog.h"
#include "tests/support/CallLogFiles.h"

namespace kestrune::accounts {
namespace {

// Runs AccountStore on a real call log file in a temporary directory, covering sign-in, account
// changes, tokens and the audit. The fixture has a CallLog create the file, and each test then
// opens one or more stores on it, a second store playing the part of another process. Where a
// secret must not be stored as plain text, FileBytes gives the raw bytes to search.
const std::string kPassword = "correct horse battery";

// Every byte the log keeps on disk, its write-ahead log included.
std::string FileBytes(const std::string& path) {
  std::string bytes;
  // SQLite can hold recent writes in the "-wal" file until a checkpoint, so the main file alone
  // might not show them. A file that is not there adds no bytes.
  for (const std::string& part : {path, path + "-wal"}) {
    std::ifstream file(part, std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(file), {});
  }
  return bytes;
}

class AccountStoreTest : public ::testing::Test {
 protected:
  AccountStoreTest() { calls::CallLog log(path_); }  // the log makes the file
  // Declared before path_, which is built from it; the constructor's body runs once both are
  // ready.
  calls::TempDir dir_;
  const std::string path_ = dir_ / "calls.db";
};

TEST_F(AccountStoreTest, AnAccountSignsInWithItsPasswordOnly) {
  AccountStore store(path_);
  EXPECT_FALSE(store.HasUsers());
  store.AddUser("sara", Role::kOperator, kPassword);
  EXPECT_TRUE(store.HasUsers());
  const auto account = store.SignIn("sara", kPassword);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->name, "sara");
  EXPECT_EQ(account->role, Role::kOperator);
  EXPECT_FALSE(store.SignIn("sara", kPassword + "!"));
  // Names match by exact case. A wrong password, another case and an unknown name all give the
  // same empty result.
  EXPECT_FALSE(store.SignIn("Sara", kPassword));
  EXPECT_FALSE(store.SignIn("reza", kPassword));
  EXPECT_EQ(store.UserById(account->id)->name, "sara");
}

TEST_F(AccountStoreTest, ThePasswordIsKeptOnlyAsAnArgon2idHash) {
  // The temporary store is destroyed at the end of this statement, before the file is read.
  AccountStore(path_).AddUser("sara", Role::kAdmin, kPassword);
  const std::string bytes = FileBytes(path_);
  EXPECT_EQ(bytes.find(kPassword), std::string::npos);
  // Finding the hash shows that the bytes searched do include the account, so the password's
  // absence above is not just the result of an empty read.
  EXPECT_NE(bytes.find("$argon2id$"), std::string::npos);
}

TEST_F(AccountStoreTest, BadNamesAndPasswordsAreRefusedWithTheReason) {
  AccountStore store(path_);
  // The reason is text the error must contain. RECEPTION1 has ten characters, so it meets the
  // minimum length and fails for matching the name in another case. The bytes C2 85 are valid
  // UTF-8 but encode the control character U+0085, whereas FF can never occur in UTF-8.
  const struct {
    std::string name, password, reason;
  } cases[] = {
      {"", kPassword, "1 to 64 bytes"},
      {std::string(65, 'a'), kPassword, "1 to 64 bytes"},
      {std::string(10000, 'a'), kPassword, "1 to 64 bytes"},
      {"sa\x1bra", kPassword, "control"},
      {"sa\xc2\x85ra", kPassword, "control"},  // C1 NEL
      {"sa\xffra", kPassword, "UTF-8"},
      {"sara ahmadi", kPassword, "blanks"},
      {"sara", "short", "at least 10"},
      {"reception1", "RECEPTION1", "not the account's name"},
      {"sara", "has a\nline break", "control"},
  };
  for (const auto& c : cases) {
    try {
      store.AddUser(c.name, Role::kViewer, c.password);
      ADD_FAILURE() << "accepted '" << c.name.substr(0, 20) << "'";
    } catch (const InvalidAccount& refused) {
      EXPECT_NE(std::string(refused.what()).find(c.reason), std::string::npos) << refused.what();
    }
  }
  // None of the refused calls may leave an account behind.
  EXPECT_FALSE(store.HasUsers());
  store.AddUser("سارا", Role::kViewer, "رمزی با ده حرف یا بیشتر");  // Persian name and password
  EXPECT_TRUE(store.SignIn("سارا", "رمزی با ده حرف یا بیشتر"));
}

TEST_F(AccountStoreTest, NamesAreUniqueAndChangesNeedAnAccount) {
  AccountStore store(path_);
  store.AddUser("sara", Role::kViewer, kPassword);
  EXPECT_THROW(store.AddUser("sara", Role::kAdmin, kPassword), InvalidAccount);
  store.SetRole("sara", Role::kAdmin);
  EXPECT_EQ(store.Users().at(0).role, Role::kAdmin);
  store.SetPassword("sara", "a new password of hers");
  // A new password replaces the old one at once; both do not work side by side.
  EXPECT_FALSE(store.SignIn("sara", kPassword));
  EXPECT_TRUE(store.SignIn("sara", "a new password of hers"));
  EXPECT_THROW(store.SetRole("reza", Role::kAdmin), InvalidAccount);
  EXPECT_THROW(store.SetPassword("reza", kPassword), InvalidAccount);
  EXPECT_THROW(store.RemoveUser("reza"), InvalidAccount);
  store.RemoveUser("sara");
  EXPECT_FALSE(store.SignIn("sara", "a new password of hers"));
}

TEST_F(AccountStoreTest, ATokenIsFoundByItsTextAndKeptOnlyAsAHash) {
  AccountStore store(path_);
  const int64_t now = 1'800'000'000'000;
  const std::string token = store.CreateToken("crm", Role::kViewer, std::nullopt);
  EXPECT_TRUE(token.starts_with("kst_"));
  EXPECT_EQ(token.size(), 4u + 43u);
  const auto found = store.UseToken(token, now);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "crm");
  EXPECT_EQ(found->scope, Role::kViewer);
  // The time stored is the one the caller passed to UseToken, not the clock's.
  EXPECT_EQ(store.Tokens().at(0).lastUsedAt, now);
  // Swaps the last character for A, or for B if it already is A, so the altered token keeps its
  // length and always differs.
  EXPECT_FALSE(store.UseToken(token.substr(0, token.size() - 1) + (token.back() == 'A' ? "B" : "A"), now));
  EXPECT_FALSE(store.UseToken("", now));
  EXPECT_FALSE(store.UseToken(TokenHash(token), now));  // the stored form is no token
  // Searched without the fixed prefix, so the secret part would be found even if it were stored
  // alone.
  EXPECT_EQ(FileBytes(path_).find(token.substr(4)), std::string::npos);
}

TEST_F(AccountStoreTest, ATokenExpiresAndARevokedOneCountsNoMore) {
  AccountStore store(path_);
  const int64_t now = 1'800'000'000'000;
  const std::string token = store.CreateToken("monthly", Role::kOperator, 30);
  const auto expires = store.Tokens().at(0).expiresAt;
  ASSERT_TRUE(expires);
  // The expiry time itself is already too late: one millisecond before it the token works, at it
  // the token is refused. Passing the time in spares the test any waiting.
  EXPECT_TRUE(store.UseToken(token, *expires - 1));
  EXPECT_FALSE(store.UseToken(token, *expires));
  // A lifetime of 0 is an error and does not mean "no expiry", which is what nullopt asks for.
  EXPECT_THROW(store.CreateToken("forever", Role::kAdmin, 0), InvalidAccount);
  const std::string other = store.CreateToken("crm", Role::kAdmin, std::nullopt);
  // Revoked by another process (kestrune tokens revoke): refused at the next use.
  AccountStore(path_).RevokeToken("crm");
  EXPECT_FALSE(store.UseToken(other, now));
  EXPECT_THROW(store.RevokeToken("crm"), InvalidAccount);
}

TEST_F(AccountStoreTest, AccountsMadeElsewhereCountAtOnce) {
  AccountStore service(path_);
  EXPECT_FALSE(service.HasUsers());
  AccountStore(path_).AddUser("reza", Role::kViewer, kPassword);
  // The same store answered false before, so one that remembered its first answer would fail here.
  EXPECT_TRUE(service.HasUsers());
  EXPECT_TRUE(service.SignIn("reza", kPassword));
}

TEST_F(AccountStoreTest, TheAuditIsKeptNewestFirst) {
  AccountStore store(path_);
  store.Audit({1000, "sara", "192.168.1.20", "contact.add", "Reza Karimi"});
  store.Audit({2000, "token:crm", "127.0.0.1", "note.set", "call 01a2"});
  const auto log = store.AuditLog(10);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].who, "token:crm");
  EXPECT_EQ(log[1].action, "contact.add");
  // The limit cuts the list: two entries are stored and one comes back.
  EXPECT_EQ(store.AuditLog(1).size(), 1u);
}

TEST_F(AccountStoreTest, AFileThatIsNoCallLogIsLeftUntouched) {
  const std::string other = dir_ / "other.db";
  { std::ofstream(other) << ""; }
  EXPECT_THROW(AccountStore{other}, AccountError);
  // SQLite takes an empty file for a new database, so a size still at 0 shows that the refused
  // open wrote nothing.
  EXPECT_EQ(std::filesystem::file_size(other), 0u);
}

}  // namespace
}  // namespace kestrune::accounts
