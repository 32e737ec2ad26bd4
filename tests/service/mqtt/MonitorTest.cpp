// SPDX-License-Identifier: Apache-2.0
// `kestrune monitor --mqtt`, the consumer end of several sites, as a process.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "tests/service/mqtt/Calls.h"
#include "calls/CallJson.h"
#include "tests/service/mqtt/Publishers.h"
#include "tests/service/mqtt/TestBroker.h"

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
  const std::string command = std::string(KESTRUNE_CLI_PATH) + " monitor --mqtt " + broker.Url() +
                              " --duration 6 >" + out + " 2>" + err + " &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_TRUE([&] {
    for (int i = 0; i < 250; ++i, std::this_thread::sleep_for(20ms))
      if (ReadFile(err).find("connected to") != std::string::npos) return true;
    return false;
  }());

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
  std::this_thread::sleep_for(6500ms);

  const std::string shown = ReadFile(out);
  EXPECT_EQ(Count(shown, "  north  "), northCalls.size()) << shown;
  EXPECT_EQ(Count(shown, "  south  "), southCalls.size()) << shown;
  EXPECT_EQ(Count(shown, "[" + southCalls[0].id + " #1]"), 1u);
  EXPECT_NE(ReadFile(err).find("ignored a message on kestrune/west/calls: not JSON"), std::string::npos)
      << ReadFile(err);
}

}  // namespace
}  // namespace kestrune::mqtt::test
