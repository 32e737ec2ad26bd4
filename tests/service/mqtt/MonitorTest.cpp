// SPDX-License-Identifier: Apache-2.0
// `kestrune monitor --mqtt`, the consumer end of several sites, as a process.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "tests/service/mqtt/Calls.h"
#include "calls/CallJson.h"
#include "tests/service/mqtt/Publishers.h"
#include "tests/service/mqtt/TestBroker.h"
#include "tests/support/Eventually.h"

namespace kestrune::mqtt::test {
namespace {

using namespace std::chrono_literals;

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(MonitorTest, ShowsEveryUpdateOfEverySiteOnceAndSaysWhatItIgnored) {
  TestBroker broker;
  broker.Start();
  TempDir dir;
  const std::string out = dir.File("out"), err = dir.File("err");
  const std::string pid = dir.File("pid");
  const std::string command = std::string(KESTRUNE_CLI_PATH) + " monitor --mqtt " + broker.Url() +
                              " --duration 60 >" + out + " 2>" + err + " & echo $! >" + pid;
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The monitor is stopped whatever the outcome (it exits by itself at last).
  const auto stop = [&] {
    [[maybe_unused]] const int killed = std::system(("kill $(cat " + pid + ") 2>/dev/null").c_str());
  };
  const bool connected =
      testing::Eventually([&] { return ReadFile(err).find("connected to") != std::string::npos; });
  if (!connected) stop();
  ASSERT_TRUE(connected) << ReadFile(err);

  PublisherUnderTest north(TestSettings(broker.Url(), "north"), dir.File("n.db"));
  PublisherUnderTest south(TestSettings(broker.Url(), "south"), dir.File("s.db"));
  const auto northCalls = CallUpdates(5, 3, "box-n");
  const auto southCalls = CallUpdates(4, 2, "box-s");
  for (const auto& call : northCalls) Store(*north.log, *north.publisher, call);
  for (const auto& call : southCalls) Store(*south.log, *south.publisher, call);
  // A repeat, as a lost acknowledgement would cause, and a stranger's message.
  ASSERT_EQ(std::system(("mosquitto_pub -p " + std::to_string(broker.Port()) +
                         " -t kestrune/south/calls -m '" + calls::ToJson(southCalls[0]).dump() +
                         "' && mosquitto_pub -p " + std::to_string(broker.Port()) +
                         " -t kestrune/west/calls -m 'hello'").c_str()), 0);
  // The stranger's message went last: once it is ignored, the repeat before
  // it was read too, and a repeat shown twice shows here.
  const bool read = testing::Eventually([&] {
    const std::string shown = ReadFile(out);
    return Count(shown, "  north  ") >= northCalls.size() && Count(shown, "  south  ") >= southCalls.size() &&
           ReadFile(err).find("ignored a message on kestrune/west/calls") != std::string::npos;
  });
  stop();
  EXPECT_TRUE(read);
  const std::string shown = ReadFile(out);
  EXPECT_EQ(Count(shown, "  north  "), northCalls.size()) << shown;
  EXPECT_EQ(Count(shown, "  south  "), southCalls.size()) << shown;
  EXPECT_EQ(Count(shown, "[" + southCalls[0].id + " #1]"), 1u);
  EXPECT_NE(ReadFile(err).find("ignored a message on kestrune/west/calls: not JSON"), std::string::npos)
      << ReadFile(err);
}

}  // namespace
}  // namespace kestrune::mqtt::test
