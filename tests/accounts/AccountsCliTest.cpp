// SPDX-License-Identifier: Apache-2.0
// `kestrune users` and `kestrune tokens` as a script runs them: the password
// on standard input, the new token alone on standard output.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "accounts/AccountStore.h"
#include "tests/support/CallLogFiles.h"

namespace kestrune::accounts {
namespace {

// Runs the kestrune command through a shell and checks its exit status, its output and what it
// left in the database. Kestrune pipes the input in and returns a CliRun, whose status stays -1
// when the command could not be started or did not exit normally. The tests expect 0 for success,
// 1 for a refused change and 2 for a bad argument value. Between runs they open the same file with
// AccountStore.
struct CliRun {
  int status = -1;
  std::string out;
};

CliRun Kestrune(const std::string& args, const std::string& input = "") {
  // The input stands between single quotes in the shell, so it must not hold one itself. Standard
  // error is dropped, which leaves standard output alone in the result.
  const std::string command = "printf '%s' '" + input + "' | " + KESTRUNE_CLI_PATH + " " + args + " 2>/dev/null";
  CliRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  // Reads to the end before pclose, so the command cannot block on a full pipe.
  for (int c; (c = std::fgetc(pipe)) != EOF;) run.out.push_back(static_cast<char>(c));
  const int raw = pclose(pipe);
  // A shell pipeline's status is that of its last command, here kestrune and not printf.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

class AccountsCli : public ::testing::Test {
 protected:
  calls::TempDir dir_;
  const std::string db_ = " --db " + (dir_ / "calls.db");
};

TEST_F(AccountsCli, UsersAreAddedFromAPipedPasswordAndListed) {
  EXPECT_EQ(Kestrune("users add sara --role operator" + db_, "a long enough pass\n").status, 0);
  EXPECT_EQ(Kestrune("users add reza --role viewer" + db_, "short\n").status, 1);
  EXPECT_EQ(Kestrune("users add reza --role boss" + db_, "a long enough pass\n").status, 2);
  EXPECT_EQ(Kestrune("users add sara --role admin" + db_, "another long pass\n").status, 1);
  const CliRun list = Kestrune("users list" + db_);
  EXPECT_EQ(list.status, 0);
  // rfind with position 0 can match just at the start, so this is a starts-with test.
  EXPECT_EQ(list.out.rfind("sara  operator  since ", 0), 0u) << list.out;
  EXPECT_EQ(list.out.find("reza"), std::string::npos);
  EXPECT_TRUE(AccountStore(dir_ / "calls.db").SignIn("sara", "a long enough pass"));
  EXPECT_EQ(Kestrune("users role sara admin" + db_).status, 0);
  EXPECT_EQ(Kestrune("users passwd sara" + db_, "the next long pass\n").status, 0);
  // The role set before the password change must survive it.
  EXPECT_EQ(AccountStore(dir_ / "calls.db").SignIn("sara", "the next long pass")->role, Role::kAdmin);
  EXPECT_EQ(Kestrune("users remove sara" + db_).status, 0);
  EXPECT_EQ(Kestrune("users remove sara" + db_).status, 1);
}

TEST_F(AccountsCli, ATokenIsPrintedOnceAloneOnItsLine) {
  const CliRun made = Kestrune("tokens create crm --scope read --expires 30" + db_);
  ASSERT_EQ(made.status, 0);
  // Prefix, secret and one newline: any label or second line would change the size.
  ASSERT_EQ(made.out.size(), 4u + 43u + 1u) << made.out;
  const std::string token = made.out.substr(0, made.out.size() - 1);
  AccountStore store(dir_ / "calls.db");
  EXPECT_EQ(store.UseToken(token, 1)->scope, Role::kViewer);
  const CliRun list = Kestrune("tokens list" + db_);
  EXPECT_NE(list.out.find("crm  read"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find(token.substr(4)), std::string::npos);
  EXPECT_EQ(Kestrune("tokens create crm --scope everything" + db_).status, 2);
  EXPECT_EQ(Kestrune("tokens revoke crm" + db_).status, 0);
  // This store was opened before the revoke ran in another process and must still see it.
  EXPECT_FALSE(store.UseToken(token, 1));
}

}  // namespace
}  // namespace kestrune::accounts
