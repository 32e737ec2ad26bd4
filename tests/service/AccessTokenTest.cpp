// SPDX-License-Identifier: Apache-2.0
#include "service/http/AccessToken.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace kestrune::service {
namespace {

class TokenFile : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove(path_); }
  void TearDown() override { std::filesystem::remove(path_); }
  std::string path_ = (std::filesystem::temp_directory_path() /
                       ("kestrune-token-" + std::to_string(::getpid()))).string();
};

TEST_F(TokenFile, MadeOnceOwnerOnlyThenKept) {
  const auto made = LoadOrCreateToken(path_);
  EXPECT_TRUE(made.created);
  EXPECT_EQ(made.token.size(), 64u);
  struct stat info{};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto again = LoadOrCreateToken(path_);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.token, made.token);
}

TEST_F(TokenFile, MadeWithoutTheRandomDeviceNode) {
  // A sandbox may have no readable /dev/urandom: a child process, in a mount
  // namespace of its own, sees /dev/null there instead.
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("/dev/null", "/dev/urandom", nullptr, MS_BIND, nullptr) != 0)
      ::_exit(2);
    try {
      ::_exit(LoadOrCreateToken(path_).token.size() == 64 ? 0 : 1);
    } catch (...) {
      ::_exit(1);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct ModeCase {
  const char* name;
  mode_t mode;
  bool taken;
};
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class TokenFileMode : public TokenFile, public ::testing::WithParamInterface<ModeCase> {};

// Any bit for the group or for others refuses the file, whoever may read,
// write or run it: a token someone else can see or replace guards nothing.
TEST_P(TokenFileMode, IsTakenOnlyWhenNoOneButItsOwnerHasAnyRight) {
  const auto made = LoadOrCreateToken(path_);
  ASSERT_EQ(::chmod(path_.c_str(), GetParam().mode), 0);
  if (GetParam().taken) {
    EXPECT_EQ(LoadOrCreateToken(path_).token, made.token);
    return;
  }
  try {
    LoadOrCreateToken(path_);
    ADD_FAILURE() << "a token file of mode 0" << std::oct << GetParam().mode << " taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("can be read by others"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    TokenFile, TokenFileMode,
    ::testing::Values(ModeCase{"OwnerReadWrite", 0600, true}, ModeCase{"OwnerReadOnly", 0400, true},
                      ModeCase{"GroupReadable", 0640, false}, ModeCase{"GroupWritable", 0620, false},
                      ModeCase{"GroupExecutable", 0610, false}, ModeCase{"GroupAll", 0670, false},
                      ModeCase{"OthersReadable", 0604, false}, ModeCase{"OthersWritable", 0602, false},
                      ModeCase{"OthersExecutable", 0601, false}, ModeCase{"WorldReadable", 0644, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenFile, RefusedWhenItHoldsNoTokenOrIsNotAFile) {
  std::ofstream(path_) << "not a token\n";
  ::chmod(path_.c_str(), 0600);
  EXPECT_THROW(LoadOrCreateToken(path_), std::runtime_error);
  // A FIFO in its place is refused at once: opening it would wait for a writer.
  std::filesystem::remove(path_);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  try {
    LoadOrCreateToken(path_);
    ADD_FAILURE() << "a FIFO taken for the token file";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
  }
}

TEST(Bearer, MatchesOnlyTheWholeToken) {
  const std::string token(64, 'a');
  EXPECT_TRUE(BearerMatches("Bearer " + token, token));
  EXPECT_FALSE(BearerMatches("Bearer " + token.substr(1) + "b", token));
  EXPECT_FALSE(BearerMatches("Bearer " + token + "a", token));
  EXPECT_FALSE(BearerMatches("bearer " + token, token));
  EXPECT_FALSE(BearerMatches("", token));
}

}  // namespace
}  // namespace kestrune::service
