// SPDX-License-Identifier: Apache-2.0
// Failed sign-ins slowed then locked, and sessions ending at their idle and
// absolute times, on a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "service/http/SessionTable.h"
#include "service/http/SignInLimiter.h"

namespace kestrune::service {
namespace {

using namespace std::chrono_literals;

SignInLimiter::Settings Limits() {
  return {.freeFailures = 3, .maxDelay = 8s, .lockAfter = 7, .lockFor = 600s};
}

TEST(SignInLimiter, FailuresAreFreeThenSlowedThenLocked) {
  SignInLimiter limiter(Limits());
  const std::chrono::steady_clock::time_point start{};
  auto now = start;
  // The wait after each failure: none for the first two, then doubling up
  // to the bound, then the lock.
  const std::chrono::seconds expected[] = {0s, 0s, 1s, 2s, 4s, 8s, 600s};
  for (const auto wait : expected) {
    ASSERT_EQ(limiter.Wait("10.0.0.1", "sara", now), 0s);
    limiter.Failed("10.0.0.1", "sara", now);
    EXPECT_EQ(limiter.Wait("10.0.0.1", "sara", now), wait);
    now += wait;
  }
  EXPECT_GT(limiter.Wait("10.0.0.1", "sara", now - 1s), 0s);
  // Quiet for the lock time: forgotten.
  EXPECT_EQ(limiter.Wait("10.0.0.1", "sara", now + 600s), 0s);
}

TEST(SignInLimiter, CountsPerAddressAcrossNamesAndPerNameAcrossAddresses) {
  SignInLimiter limiter(Limits());
  const std::chrono::steady_clock::time_point now{};
  for (int i = 0; i < 3; ++i) limiter.Failed("10.0.0.1", "name" + std::to_string(i), now);
  EXPECT_GT(limiter.Wait("10.0.0.1", "someone else", now), 0s);  // the address is slowed
  EXPECT_EQ(limiter.Wait("10.0.0.2", "someone else", now), 0s);

  for (int i = 0; i < 3; ++i) limiter.Failed("10.0.1." + std::to_string(i), "reza", now);
  EXPECT_GT(limiter.Wait("10.0.2.9", "reza", now), 0s);  // the name is slowed
  limiter.Succeeded("10.0.2.9", "reza");
  EXPECT_EQ(limiter.Wait("10.0.2.9", "reza", now), 0s);
}

TEST(SignInLimiter, AFullTableStaysBoundedAndStillCounts) {
  auto limits = Limits();
  limits.maxKeys = 50;
  SignInLimiter limiter(limits);
  const std::chrono::steady_clock::time_point now{};
  for (int i = 0; i < 1000; ++i)
    limiter.Failed("10.0.0." + std::to_string(i % 200), std::string(5000, 'x') + std::to_string(i),
                   now + std::chrono::milliseconds(i));
  for (int i = 0; i < 3; ++i) limiter.Failed("10.9.9.9", "sara", now + 2s);
  EXPECT_GT(limiter.Wait("10.9.9.9", "sara", now + 2s), 0s);
}

TEST(SessionTable, ASessionEndsIdleAtItsAbsoluteTimeAndAtSignOut) {
  SessionTable sessions({.idle = 60s, .absolute = 300s, .maxSessions = 100});
  const std::chrono::steady_clock::time_point start{};
  const std::string id = sessions.Open(7, start);
  EXPECT_EQ(sessions.Find(id, start + 59s), 7);
  EXPECT_EQ(sessions.Find(id, start + 118s), 7);  // used: the idle time starts again
  EXPECT_EQ(sessions.Find(id, start + 178s), std::nullopt);

  const std::string busy = sessions.Open(8, start);
  for (auto at = start; at < start + 300s; at += 50s) ASSERT_EQ(sessions.Find(busy, at), 8);
  EXPECT_EQ(sessions.Find(busy, start + 300s), std::nullopt);  // however busy

  const std::string closed = sessions.Open(9, start);
  sessions.Close(closed);
  EXPECT_EQ(sessions.Find(closed, start), std::nullopt);
  EXPECT_EQ(sessions.Find("", start), std::nullopt);
}

TEST(SessionTable, EverySignInHasAFreshIdAndAFullTableDropsTheQuietest) {
  SessionTable sessions({.idle = 60s, .absolute = 300s, .maxSessions = 3});
  const std::chrono::steady_clock::time_point start{};
  std::set<std::string> ids;
  const std::string first = sessions.Open(1, start);
  ids.insert(first);
  for (int i = 0; i < 3; ++i) ids.insert(sessions.Open(1, start + std::chrono::seconds(i + 1)));
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(sessions.Size(), 3u);
  EXPECT_EQ(sessions.Find(first, start + 5s), std::nullopt);
}

}  // namespace
}  // namespace kestrune::service
