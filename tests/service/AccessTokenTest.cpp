#include "service/http/AccessToken.h"

#include <sys/stat.h>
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

TEST_F(TokenFile, RefusedWhenOthersCanReadItOrItHoldsNoToken) {
  LoadOrCreateToken(path_);
  ::chmod(path_.c_str(), 0644);
  EXPECT_THROW(LoadOrCreateToken(path_), std::runtime_error);
  std::filesystem::remove(path_);
  std::ofstream(path_) << "not a token\n";
  ::chmod(path_.c_str(), 0600);
  EXPECT_THROW(LoadOrCreateToken(path_), std::runtime_error);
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
