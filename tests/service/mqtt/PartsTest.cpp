// SPDX-License-Identifier: Apache-2.0
// The publisher's pure parts: broker URLs, the [mqtt] table, back-off, topic-safe
// box ids, device ids, Home Assistant event types, and the consumer's repeat filter.
#include <gtest/gtest.h>

#include <ostream>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "service/mqtt/Backoff.h"
#include "service/mqtt/BrokerUrl.h"
#include "calls/CallJson.h"
#include "service/mqtt/CallFeed.h"
#include "service/mqtt/Discovery.h"
#include "service/mqtt/MqttPublisher.h"
#include "service/mqtt/MqttSettings.h"
#include "service/mqtt/Topics.h"
#include "service/Config.h"

namespace kestrune::mqtt {
namespace {

struct UrlCase {
  std::string name, text, host;
  int port;
  bool tls;
};
void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name; }

class BrokerUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(BrokerUrlTest, Parses) {
  const BrokerUrl url = ParseBrokerUrl(GetParam().text);
  EXPECT_EQ(url.host, GetParam().host);
  EXPECT_EQ(url.port, GetParam().port);
  EXPECT_EQ(url.tls, GetParam().tls);
  EXPECT_EQ(ParseBrokerUrl(url.Text()).host, url.host);
}

INSTANTIATE_TEST_SUITE_P(Good, BrokerUrlTest,
                         ::testing::Values(UrlCase{"PlainDefaultPort", "mqtt://broker", "broker", 1883, false},
                                           UrlCase{"TlsDefaultPort", "mqtts://broker.lan/", "broker.lan", 8883, true},
                                           UrlCase{"Port", "mqtt://10.0.0.2:1884", "10.0.0.2", 1884, false},
                                           UrlCase{"Ipv6", "mqtts://[::1]:8884", "::1", 8884, true}),
                         [](const auto& info) { return info.param.name; });

TEST(BrokerUrlTest, RefusesWhatIsNotABrokerUrl) {
  for (const char* text : {"", "broker:1883", "http://broker", "mqtt://", "mqtt://:1883",
                           "mqtt://broker:0", "mqtt://broker:65536", "mqtt://broker:12x",
                           "mqtt://broker:", "mqtt://[::1", "mqtt://broker/topic", "mqtt://bro ker"})
    EXPECT_THROW(ParseBrokerUrl(text), BrokerUrlError) << text;
}

TEST(BrokerUrlTest, CredentialsInTheUrlAreRefusedWithoutBeingRepeated) {
  try {
    ParseBrokerUrl("mqtt://user:hunter2@broker");
    FAIL();
  } catch (const BrokerUrlError& error) {
    EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("password_file"), std::string::npos);
  }
}

// A folder of each test's own: ctest runs these tests as processes side by
// side, and one's TearDown must not remove the files another is reading.
std::filesystem::path FreshFolder() {
  std::string name = (std::filesystem::temp_directory_path() / "kestrune-settings-XXXXXX").string();
  if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp: " + name);
  return name;
}

class SettingsTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = FreshFolder();
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
  // Through the config file's reader, as the service reads it.
  MqttSettings Parse(const std::string& mqttTable) {
    const service::ServiceConfig config = service::LoadConfig(Write("serve.toml", "[mqtt]\n" + mqttTable));
    return ParseMqttSettings(*config.mqtt, "serve.toml");
  }
};

TEST_F(SettingsTest, DefaultsFollowTheSite) {
  const MqttSettings s = Parse("url = \"mqtt://broker\"\nsite = \"shop-2\"\n");
  EXPECT_EQ(s.prefix, "kestrune/shop-2");
  EXPECT_EQ(s.clientId, "kestrune-shop-2");
  EXPECT_EQ(s.discoveryPrefix, "homeassistant");
  EXPECT_EQ(s.keepalive, 60);
  EXPECT_FALSE(s.password);
  EXPECT_FALSE(Parse("url = \"mqtt://broker\"\n").site.empty());  // the host name
  EXPECT_EQ(Parse("url = \"mqtt://b\"\ndiscovery_prefix = \"\"\n").discoveryPrefix, "");
}

TEST_F(SettingsTest, ReadsThePasswordFromAFileOrTheEnvironment) {
  const std::string file = Write("pw", "s3cret\n");
  EXPECT_EQ(Parse("url = \"mqtt://b\"\nusername = \"u\"\npassword_file = \"" + file + "\"\n").password, "s3cret");
  ::setenv("KESTRUNE_TEST_MQTT_PASSWORD", "from-env", 1);
  EXPECT_EQ(Parse("url = \"mqtt://b\"\nusername = \"u\"\npassword_env = \"KESTRUNE_TEST_MQTT_PASSWORD\"\n").password,
            "from-env");
}

struct BadSetting {
  std::string name, table, expected;
};
void PrintTo(const BadSetting& c, std::ostream* out) { *out << c.name; }

std::string TopicOfLevels(int count) {
  std::string topic = "l";
  for (int i = 1; i < count; ++i) topic += "/l";
  return topic;
}

class BadSettingsTest : public SettingsTest, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(BadSettingsTest, NamesTheFileLineAndKey) {
  std::string table = GetParam().table;
  for (const auto& [marker, path] : {std::pair{std::string("$EMPTY"), Write("empty", "")},
                                     std::pair{std::string("$DIR"), dir.string()},
                                     std::pair{std::string("$BIG"), Write("big", std::string(5000, 'x'))}})
    if (auto at = table.find(marker); at != std::string::npos) table.replace(at, marker.size(), path);
  try {
    Parse(table);
    FAIL() << "accepted";
  } catch (const service::ConfigError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().expected), std::string::npos) << error.what();
    EXPECT_EQ(std::string(error.what()).rfind("serve.toml:", 0), 0u) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refused, BadSettingsTest,
    ::testing::Values(
        BadSetting{"NoUrl", "site = \"a\"\n", "serve.toml:1: mqtt.url: is required"},
        BadSetting{"BadUrl", "url = \"http://b\"\n", "serve.toml:2: mqtt.url:"},
        BadSetting{"UnknownKey", "url = \"mqtt://b\"\npassword = \"x\"\n", "serve.toml:3: mqtt.password: unknown key"},
        BadSetting{"BothPasswords", "url = \"mqtt://b\"\nusername = \"u\"\npassword_file = \"/x\"\npassword_env = \"X\"\n", "not both"},
        BadSetting{"PasswordWithoutUser", "url = \"mqtt://b\"\npassword_env = \"HOME\"\n", "serve.toml:3: mqtt.password_env: a password needs a username"},
        BadSetting{"UnsetEnvironment", "url = \"mqtt://b\"\nusername = \"u\"\npassword_env = \"KESTRUNE_NOT_SET_ANYWHERE\"\n", "is not set"},
        BadSetting{"EmptyPasswordFile", "url = \"mqtt://b\"\nusername = \"u\"\npassword_file = \"$EMPTY\"\n", "is empty"},
        BadSetting{"PasswordFileIsAFolder", "url = \"mqtt://b\"\nusername = \"u\"\npassword_file = \"$DIR\"\n", "not a regular file"},
        BadSetting{"HugePasswordFile", "url = \"mqtt://b\"\nusername = \"u\"\npassword_file = \"$BIG\"\n", "too long"},
        BadSetting{"CaFileWithoutTls", "url = \"mqtt://b\"\nca_file = \"$EMPTY\"\n", "needs an mqtts:// url"},
        BadSetting{"MissingCaFile", "url = \"mqtts://b\"\nca_file = \"/no/such/ca.crt\"\n", "not a readable file"},
        BadSetting{"CertWithoutKey", "url = \"mqtts://b\"\ncert_file = \"$EMPTY\"\n", "go together"},
        BadSetting{"SiteWithSlash", "url = \"mqtt://b\"\nsite = \"a/b\"\n", "mqtt.site:"},
        BadSetting{"PrefixWithWildcard", "url = \"mqtt://b\"\nprefix = \"kestrune/#\"\n", "mqtt.prefix:"},
        BadSetting{"KeepaliveTooShort", "url = \"mqtt://b\"\nkeepalive = 1\n", "between 5 and 65535"},
        BadSetting{"KeepaliveNotANumber", "url = \"mqtt://b\"\nkeepalive = \"60\"\n", "whole number"},
        BadSetting{"TinyOutbox", "url = \"mqtt://b\"\noutbox_max = 3\n", "mqtt.outbox_max:"},
        // What MQTT cannot carry: the client library would refuse it at every connection.
        BadSetting{"PrefixLongerThanATopic",
                   "url = \"mqtt://b\"\nprefix = \"" + std::string(70000, 'p') + "\"\n",
                   "serve.toml:3: mqtt.prefix: is 70000 bytes"},
        BadSetting{"DiscoveryPrefixLongerThanATopic",
                   "url = \"mqtt://b\"\ndiscovery_prefix = \"" + std::string(65400, 'h') + "\"\n",
                   "serve.toml:3: mqtt.discovery_prefix:"},
        BadSetting{"PrefixOfTooManyLevels",
                   "url = \"mqtt://b\"\nprefix = \"" + TopicOfLevels(151) + "\"\n",
                   "serve.toml:3: mqtt.prefix: has 151 topic levels"},
        BadSetting{"PrefixWithAControlCharacter",
                   "url = \"mqtt://b\"\nprefix = \"kestrune/\\u0001\"\n",
                   "serve.toml:3: mqtt.prefix: holds a control character"},
        BadSetting{"ClientIdWithAControlCharacter", "url = \"mqtt://b\"\nclient_id = \"a\\tb\"\n",
                   "serve.toml:3: mqtt.client_id:"},
        BadSetting{"UserNameLongerThanMqttAllows",
                   "url = \"mqtt://b\"\nusername = \"" + std::string(70000, 'u') + "\"\n",
                   "serve.toml:3: mqtt.username: is 70000 bytes"}),
    [](const auto& info) { return info.param.name; });

TEST(BackoffTest, DoublesWithJitterUpToItsCapAndStartsOverAfterReset) {
  Backoff backoff({100, 1000}, 42);
  int64_t step = 100;
  for (int i = 0; i < 12; ++i) {
    const int64_t delay = backoff.NextDelayMs();
    EXPECT_GE(delay, step / 2);
    EXPECT_LE(delay, step);
    step = std::min<int64_t>(step * 2, 1000);
  }
  backoff.Reset();
  EXPECT_LE(backoff.NextDelayMs(), 100);
}

TEST(BackoffTest, TwoServicesDoNotRetryInLockStep) {
  Backoff a({1000, 30000}, 1), b({1000, 30000}, 2);
  int same = 0;
  for (int i = 0; i < 20; ++i) same += a.NextDelayMs() == b.NextDelayMs();
  EXPECT_LT(same, 3);
}

TEST(TopicBoxIdTest, KeepsPlainIdsAndMakesOthersSafeAndDistinct) {
  EXPECT_EQ(TopicBoxId("virtual-1"), "virtual-1");
  const std::string a = TopicBoxId("/sys/devices/usb1/1-1:1.0/0003:16D0:0D25.0001");
  const std::string b = TopicBoxId("/sys/devices/usb1/1-1:1.0/0003:16D0:0D25_0001");
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b, TopicBoxId(""), TopicBoxId("+/#"), TopicBoxId(std::string(300, 'x'))}) {
    EXPECT_FALSE(id.empty());
    EXPECT_LE(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
              std::string::npos) << id;
  }
  EXPECT_EQ(a, TopicBoxId("/sys/devices/usb1/1-1:1.0/0003:16D0:0D25.0001"));  // stable
}

TEST(DiscoveryIdTest, EverySiteNameHasADeviceOfItsOwn) {
  // Names that differ only in '.' against '_' (and the escapes of one another).
  const std::vector<std::string> sites = {"a.b",  "a_b", "a._b", "a_.b", "a.-b", "a_-b", "a..b",
                                          "a__b", "a-_b", "a-.b", ".a",  "_a",   "a.",   "a_",
                                          // Equal if '_' went unescaped before a '-' of the name.
                                          "x_-y.z", "x.y.z", "x__y.z", "x_.y.z"};
  std::set<std::string> ids, topics, boxTopics;
  BoxRecord box;
  box.identity = "usb-office-box";
  box.lines = 1;
  for (const std::string& site : sites) {
    SCOPED_TRACE(site);
    const std::string id = ServiceDeviceId(site);
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
              std::string::npos) << id;
    EXPECT_TRUE(ids.insert(id).second) << id;
    const DiscoveryContext context{"homeassistant", site, Topics{"kestrune/" + site}, "1", {}};
    EXPECT_TRUE(topics.insert(ServiceDiscovery(context).topic).second);
    const DiscoveryMessage boxDevice = BoxDiscovery(context, box);
    EXPECT_TRUE(boxTopics.insert(boxDevice.topic).second) << boxDevice.topic;
    EXPECT_EQ(boxDevice.payload["dev"]["via_device"], id);
  }
}

// A named line's entities take its label for their name; their unique ids
// keep the line's number, so that renaming a line keeps its history in Home
// Assistant. The call messages carry the label and the department.
TEST(BoxDiscoveryTest, NamedLinesNameTheirEntitiesAndCalls) {
  const service::LineNames lines({{"*", 1, "Sales 021-8888 1234", "Sales"}, {"usb-office-box", 2, "", "Support"}});
  const DiscoveryContext context{"homeassistant", "office", Topics{"kestrune/office"}, "1", lines};
  BoxRecord box;
  box.identity = "usb-office-box";
  box.lines = 3;
  const nlohmann::json payload = BoxDiscovery(context, box).payload;
  std::map<std::string, std::string> names;  // "_line1_event" -> its name
  for (const auto& [id, component] : payload["components"].items())
    if (const auto at = id.find("_line"); at != std::string::npos) names[id.substr(at)] = component["name"];
  EXPECT_EQ(names["_line1_event"], "Sales 021-8888 1234");
  EXPECT_EQ(names["_line1_ringing"], "Sales 021-8888 1234 ringing");
  EXPECT_EQ(names["_line2_event"], "Line 2");  // a department alone names no entity
  EXPECT_EQ(names["_line3_ringing"], "Line 3 ringing");

  MqttSettings settings;
  settings.prefix = "kestrune/office";
  settings.lines = lines;
  calls::Call call;
  call.id = "0190f5a0-0000-7000-8000-000000000001";
  call.box = "usb-office-box";
  for (const auto& [line, label, department] :
       {std::tuple{1, nlohmann::json("Sales 021-8888 1234"), nlohmann::json("Sales")},
        std::tuple{2, nlohmann::json(), nlohmann::json("Support")},
        std::tuple{3, nlohmann::json(), nlohmann::json()}}) {
    call.line = line;
    const auto message = nlohmann::json::parse(CallUpdateOutbox(settings, call).at(0).payload);
    EXPECT_EQ(message["line_label"], label) << line;
    EXPECT_EQ(message["department"], department) << line;
  }
}

// A pulled box's lines show unavailable rather than idle: its entities need the
// service online and the box's own status saying connected; the box's connectivity
// sensor needs only the service, so that it can show the box disconnected.
TEST(BoxDiscoveryTest, ABoxsEntitiesAreAvailableOnlyWhileTheBoxIsConnected) {
  const DiscoveryContext context{"homeassistant", "office", Topics{"kestrune/office"}, "1", {}};
  BoxRecord box;
  box.identity = "usb-office-box";
  box.lines = 2;
  const nlohmann::json serviceOnly = nlohmann::json::array({{{"topic", "kestrune/office/status"}}});
  EXPECT_EQ(ServiceDiscovery(context).payload["availability"], serviceOnly);
  const nlohmann::json payload = BoxDiscovery(context, box).payload;
  EXPECT_EQ(payload["availability_mode"], "all");
  ASSERT_EQ(payload["availability"].size(), 2u);
  EXPECT_EQ(payload["availability"][0], serviceOnly[0]);
  const nlohmann::json& own = payload["availability"][1];
  EXPECT_EQ(own["topic"], context.topics.BoxStatus(box.identity));
  EXPECT_EQ(own["value_template"], "{{ 'online' if value_json.connected else 'offline' }}");
  box.connected = false;
  EXPECT_EQ(BoxStatusPayload(box)["connected"], false);  // what the template reads
  size_t lineComponents = 0;
  for (const auto& [id, component] : payload["components"].items()) {
    SCOPED_TRACE(id);
    if (id.ends_with("_connectivity")) {
      EXPECT_EQ(component["availability"], serviceOnly);
    } else {
      ++lineComponents;
      EXPECT_FALSE(component.contains("availability"));  // the device's
    }
  }
  EXPECT_EQ(lineComponents, 6u);  // per line: its events, ringing, state
}

TEST(DiscoveryIdTest, NamesWithoutADotKeepTheIdTheyHad) {
  for (const std::string site : {"office", "shop-2", "main_office", "A1"})
    EXPECT_EQ(ServiceDeviceId(site), "kestrune_" + site);
}

TEST(LineEventTypeTest, NamesWhatEachUpdateMeans) {
  calls::Call call;
  call.id = "c";
  call.update = 1;
  call.rings = 1;
  EXPECT_EQ(LineEventType(call, nullptr), "incoming");
  calls::Call next = call;
  next.rings = 2;
  EXPECT_EQ(LineEventType(next, &call), "ring");
  calls::Call answered = next;
  answered.answeredAt = 5;
  answered.result = calls::CallResult::Answered;
  EXPECT_EQ(LineEventType(answered, &next), "answered");
  calls::Call ended = answered;
  ended.endedAt = 9;
  EXPECT_EQ(LineEventType(ended, &answered), "ended");
  calls::Call missed = next;
  missed.endedAt = 9;
  missed.result = calls::CallResult::Missed;
  EXPECT_EQ(LineEventType(missed, &next), "missed");
  calls::Call out;
  out.direction = calls::Direction::Out;
  EXPECT_EQ(LineEventType(out, nullptr), "outgoing");
  calls::Call nameOnly = next;
  nameOnly.name = "Sara";
  EXPECT_EQ(LineEventType(nameOnly, &next), std::nullopt);
}

// Each case: the updates the publisher hears, in order, and the call last_call must
// then describe in every field (its id, caller, result, duration and end).
TEST(LastCallTest, EveryFieldComesFromOneCall) {
  auto incoming = [](const char* id, int64_t startedAt, const char* number) {
    calls::Call call;
    call.id = id;
    call.startedAt = startedAt;
    call.number = number;
    call.rings = 1;
    return call;
  };
  auto ended = [](calls::Call call, calls::CallResult result, int64_t talk) {
    call.result = result;
    if (result == calls::CallResult::Answered) call.answeredAt = call.startedAt + 1000;
    call.talkSeconds = talk;
    call.endedAt = call.startedAt + 1000 + talk * 1000;
    return call;
  };
  calls::Call a = incoming("a", 1000, "09121111111"), b = incoming("b", 50000, "09122222222");
  calls::Call out = incoming("o", 90000, "");
  out.direction = calls::Direction::Out;
  out.dialled = "02188881234";
  out.result = calls::CallResult::Outgoing;
  calls::Call noCallerYet = incoming("n", 95000, "");
  const struct {
    const char* what;
    std::vector<calls::Call> updates;
    calls::Call expected;
    const char* caller;
  } cases[] = {
      {"a new caller still ringing after an answered call", {a, ended(a, calls::CallResult::Answered, 3), b}, b,
       "09122222222"},
      {"an older call ending after a newer one rang", {a, b, ended(a, calls::CallResult::Answered, 3)}, b,
       "09122222222"},
      {"the newer call's own end", {a, b, ended(b, calls::CallResult::Missed, 0)},
       ended(b, calls::CallResult::Missed, 0), "09122222222"},
      {"an outgoing call after a caller", {a, ended(out, calls::CallResult::Outgoing, 7)}, a, "09121111111"},
      {"a ring before its caller ID", {a, noCallerYet}, a, "09121111111"},
      {"an outgoing call before any caller", {ended(out, calls::CallResult::Outgoing, 7)},
       ended(out, calls::CallResult::Outgoing, 7), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json published;
    for (const calls::Call& update : c.updates)
      if (auto next = NextLastCall(published, update, std::nullopt)) published = *next;
    EXPECT_EQ(published["call_id"], c.expected.id);
    EXPECT_EQ(published["caller"], c.caller);
    EXPECT_EQ(published["result"], calls::ToText(c.expected.result));
    EXPECT_EQ(published["duration"], c.expected.talkSeconds);
    EXPECT_EQ(published["ended_at"], c.expected.endedAt ? nlohmann::json(calls::FormatUtc(*c.expected.endedAt))
                                                        : nlohmann::json());
    EXPECT_FALSE(published.contains("contact"));
  }
  const nlohmann::json contact = {{"id", 4}, {"name", "Sara Ahmadi"}, {"label", "work"}};
  const auto named = NextLastCall(nullptr, a, contact);
  ASSERT_TRUE(named);
  EXPECT_EQ((*named)["caller"], "Sara Ahmadi");
  EXPECT_EQ((*named)["contact"], contact);
  EXPECT_EQ(NextLastCall(*named, a, contact), std::nullopt);  // nothing new to publish
}

// A call message says the site's offset from UTC at the call's start, in the
// service's time zone (daylight saving time included), so that a reader in
// another zone can give the call its local day.
TEST(CallUpdateOutboxTest, CarriesTheSitesOffsetAtTheCallsStart) {
  const char* const before = std::getenv("TZ");
  const std::string saved = before ? before : "";
  const struct {
    const char* zone;
    const char* startedAt;
    int minutes;
  } cases[] = {
      {"Asia/Tehran", "2027-01-03T21:00:00.000Z", 210},
      {"America/New_York", "2027-01-03T21:00:00.000Z", -300},
      {"America/New_York", "2027-07-03T21:00:00.000Z", -240},
      {"UTC", "2027-07-03T21:00:00.000Z", 0},
  };
  MqttSettings settings;
  settings.prefix = "kestrune/office";
  for (const auto& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    calls::Call call;
    call.id = "0190f5a0-0000-7000-8000-000000000001";
    call.startedAt = *calls::ParseUtc(c.startedAt);
    const auto messages = CallUpdateOutbox(settings, call);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].topic, "kestrune/office/calls");
    EXPECT_EQ(nlohmann::json::parse(messages[0].payload)["utc_offset_minutes"], c.minutes)
        << c.zone << " " << c.startedAt;
  }
  if (before)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(CallFeedTest, DropsRepeatsAndForgetsTheOldest) {
  CallRepeatFilter filter(3);
  EXPECT_TRUE(filter.FirstTime("a", 1));
  EXPECT_FALSE(filter.FirstTime("a", 1));
  EXPECT_TRUE(filter.FirstTime("a", 2));
  EXPECT_TRUE(filter.FirstTime("b", 1));
  EXPECT_TRUE(filter.FirstTime("c", 1));  // "a#1" forgotten
  EXPECT_TRUE(filter.FirstTime("a", 1));
}

TEST(CallFeedTest, SiteComesFromTheTopic) {
  EXPECT_EQ(SiteOfCallsTopic("kestrune/north/calls", "kestrune"), "north");
  EXPECT_EQ(SiteOfCallsTopic("kestrune/north/x/calls", "kestrune"), std::nullopt);
  EXPECT_EQ(SiteOfCallsTopic("kestrune//calls", "kestrune"), std::nullopt);
  EXPECT_EQ(SiteOfCallsTopic("other/north/calls", "kestrune"), std::nullopt);
}

TEST(CallFeedTest, ShowsNoControlCharactersFromTheWire) {
  calls::Call call;
  call.id = "0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  call.update = 1;
  call.number = "0912";
  call.name = "Sara\x1b]0;owned\x07\x1b[2J";
  const std::string line = FormatCallLine("north", call);
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
  EXPECT_NE(line.find("Sara"), std::string::npos);
  // The same escapes as every other terminal line, C1 controls included.
  call.name = "Sara\x1b[2J\xc2\x9b" "31m";
  EXPECT_NE(FormatCallLine("north", call).find("\"Sara\\x1b[2J\\u009b31m\""), std::string::npos)
      << FormatCallLine("north", call);
}

// monitor --mqtt shows the publisher's contact first and the network's name
// beside the number when it says something else.
TEST(CallFeedTest, ShowsTheContactsNameFirst) {
  calls::Call call;
  call.id = "0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  call.update = 1;
  call.number = "09121234567";
  call.startedAt = 1'797'000'000'000;
  const struct {
    const char* what;
    nlohmann::json contact;
    std::string network;
    std::string shown;
  } cases[] = {
      {"both names", {{"id", 4}, {"name", "Sara Ahmadi"}, {"label", "mobile"}}, "SARA A",
       "  Sara Ahmadi  09121234567  \"SARA A\"  "},
      {"the same name once", {{"id", 4}, {"name", "Sara Ahmadi"}, {"label", "mobile"}}, "Sara Ahmadi",
       "  Sara Ahmadi  09121234567  ringing"},
      {"no contact", nullptr, "SARA A", "  09121234567  \"SARA A\"  "},
      {"a publisher that names no calls", "absent", "", "  09121234567  ringing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    call.name = c.network;
    nlohmann::json message = calls::ToJson(call);
    if (c.contact != "absent") message["contact"] = c.contact;
    nlohmann::json contact = "not read";
    const calls::Call parsed = ParseCallMessage(message.dump(), &contact);
    EXPECT_EQ(contact, c.contact == "absent" ? nlohmann::json() : c.contact);
    const std::string line = FormatCallLine("north", parsed, ContactName(contact));
    EXPECT_NE(line.find(c.shown), std::string::npos) << line;
  }
}

TEST(CallFeedTest, RefusesMessagesThatAreNotCalls) {
  for (const char* payload : {"", "not json", "[1,2]", "{}", "{\"id\":\"x\"}", "\xff\xfe"})
    EXPECT_THROW(ParseCallMessage(payload), std::invalid_argument) << payload;
}

}  // namespace
}  // namespace kestrune::mqtt
