// SPDX-License-Identifier: Apache-2.0
// The archive's pure parts: what it accepts from the calls topic, how a DSN is shown,
// and the MQTT packets it reads and writes.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "archive/ArchiveSettings.h"
#include "archive/CallUpdate.h"
#include "archive/CopyRows.h"
#include "archive/MqttWire.h"
#include "archive/PgStore.h"
#include "calls/CallJson.h"
#include "service/mqtt/MqttPublisher.h"

namespace kestrune::archive {
namespace {

calls::Call SampleCall() {
  calls::Call call;
  call.id = "0190f5a0-0000-7000-8000-00000000abcd";
  call.box = "usb-office-box";
  call.slot = 1;
  call.line = 2;
  call.number = "09121234567";
  call.startedAt = 1765690000000;
  call.update = 3;
  return call;
}

TEST(ReadCallUpdate, TakesASitesCallUpdateAsPublished) {
  const auto read = ReadCallUpdate("kestrune", "kestrune/office-2/calls", calls::ToJson(SampleCall()).dump(), false);
  const auto* update = std::get_if<CallUpdate>(&read);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->site, "office-2");
  EXPECT_EQ(update->call, SampleCall());
}

TEST(ReadCallUpdate, RefusesWhatIsNotACallUpdateOfASite) {
  const nlohmann::json call = calls::ToJson(SampleCall());
  auto with = [&](const char* key, nlohmann::json value) {
    nlohmann::json changed = call;
    changed[key] = std::move(value);
    return changed.dump();
  };
  const struct {
    const char* topic;
    std::string payload;
    bool oversized;
    Refusal refusal;
  } cases[] = {
      {"kestrune/a/b/calls", call.dump(), false, Refusal::NotCallsTopic},
      {"other/office/calls", call.dump(), false, Refusal::NotCallsTopic},
      {"kestrune/off ice/calls", call.dump(), false, Refusal::NotCallsTopic},
      {"kestrune/office/calls", "", true, Refusal::Oversized},
      {"kestrune/office/calls", "not json", false, Refusal::NotAnUpdate},
      {"kestrune/office/calls", "[1]", false, Refusal::NotAnUpdate},
      {"kestrune/office/calls", with("update", 0), false, Refusal::NotAnUpdate},
      {"kestrune/office/calls", with("id", "42"), false, Refusal::NotAnUpdate},
      {"kestrune/office/calls", with("name", std::string("a\0b", 3)), false, Refusal::NotAnUpdate},
      // Numbers no field holds: cast, they were undefined (a float out of range) or another number.
      {"kestrune/office/calls", with("slot", 1e300), false, Refusal::NotAnUpdate},
      {"kestrune/office/calls", with("talk_seconds", -1e300), false, Refusal::NotAnUpdate},
      {"kestrune/office/calls", with("line", 1.5), false, Refusal::NotAnUpdate},
      {"kestrune/office/calls", with("rings", int64_t{1} << 32), false, Refusal::NotAnUpdate},
      {"kestrune/office/calls", with("update", UINT64_MAX), false, Refusal::NotAnUpdate},
      // Year 0, which PostgreSQL's timestamptz does not have: the batch would fail on every try.
      {"kestrune/office/calls", with("started_at", "0000-12-31T23:59:59.999Z"), false, Refusal::NotAnUpdate},
      {"kestrune/office/calls", with("ended_at", "0000-06-01T00:00:00.000Z"), false, Refusal::NotAnUpdate},
      {"kestrune/office/calls", with("schema", kKnownSchema + 1), false, Refusal::FutureSchema},
      {"kestrune/office/calls", with("schema", "one"), false, Refusal::NotAnUpdate},
  };
  for (const auto& c : cases) {
    const auto read = ReadCallUpdate("kestrune", c.topic, c.payload, c.oversized);
    ASSERT_TRUE(std::holds_alternative<Refusal>(read)) << c.topic << " " << c.payload;
    EXPECT_EQ(std::get<Refusal>(read), c.refusal) << c.topic << " " << c.payload;
  }
  EXPECT_TRUE(std::holds_alternative<CallUpdate>(
      ReadCallUpdate("kestrune", "kestrune/office/calls", with("schema", kKnownSchema), false)));
  // What a site publishes carries its schema, which this archive reads.
  mqtt::MqttSettings site;
  site.prefix = "kestrune/office";
  const auto published = mqtt::CallUpdateOutbox(site, SampleCall());
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(published[0].payload).at("schema"), kKnownSchema);
  EXPECT_TRUE(std::holds_alternative<CallUpdate>(
      ReadCallUpdate("kestrune", published[0].topic, published[0].payload, false)));
  EXPECT_TRUE(std::holds_alternative<CallUpdate>(
      ReadCallUpdate("kestrune", "kestrune/office/calls", with("started_at", "0001-01-01T00:00:00.000Z"), false)));
}

// The fields a site adds beside the call: each read when there, the fall-backs of
// an older site's message when not, and the message refused when one is malformed.
TEST(ReadCallUpdate, TakesTheFieldsASiteAddsAndFallsBackForOlderSites) {
  const nlohmann::json call = calls::ToJson(SampleCall());
  auto read = [](const nlohmann::json& message) {
    return ReadCallUpdate("kestrune", "kestrune/office/calls", message.dump(), false);
  };
  nlohmann::json added = call;
  added["party_key"] = "+989121234567";
  added["party_e164"] = "+989121234567";
  added["contact"] = {{"id", 7}, {"name", "Sara Ahmadi"}, {"label", "mobile"}};
  added["note"] = "call back";
  added["utc_offset_minutes"] = 210;
  added["line_label"] = "Sales 021-8888 1234";
  added["department"] = nullptr;
  const auto full = read(added);
  ASSERT_TRUE(std::holds_alternative<CallUpdate>(full));
  const CallUpdate& update = std::get<CallUpdate>(full);
  EXPECT_EQ(update.partyKey, "+989121234567");
  EXPECT_EQ(update.partyE164, "+989121234567");
  EXPECT_EQ(update.contactName, "Sara Ahmadi");
  EXPECT_EQ(update.note, "call back");
  EXPECT_EQ(update.utcOffsetMinutes, 210);
  EXPECT_EQ(update.lineLabel, "Sales 021-8888 1234");
  EXPECT_EQ(update.department, std::nullopt);
  EXPECT_EQ(update.added.size(), 7u);

  // An older site's message: the number's digits, no E.164, no contact, UTC days.
  nlohmann::json old = call;
  old.erase("party_key");  // a site from before identities sends neither
  old.erase("party_e164");
  old["number"] = "0912 123-4567";
  const auto older = read(old);
  ASSERT_TRUE(std::holds_alternative<CallUpdate>(older));
  EXPECT_EQ(std::get<CallUpdate>(older).partyKey, "09121234567");
  EXPECT_EQ(std::get<CallUpdate>(older).partyE164, std::nullopt);
  EXPECT_EQ(std::get<CallUpdate>(older).contactName, std::nullopt);
  EXPECT_TRUE(std::get<CallUpdate>(older).added.empty());
  calls::Call out = SampleCall();
  out.direction = calls::Direction::Out;
  out.number.clear();
  out.dialled = "+98 912 123 4567";
  EXPECT_EQ(NumberDigits(out), "989121234567");

  const struct {
    const char* key;
    nlohmann::json value;
  } malformed[] = {
      {"party_key", 42},
      {"party_key", std::string("+98\0", 4)},
      {"party_key", std::string(300, '1')},
      {"party_e164", false},
      {"contact", "Sara"},
      {"contact", {{"name", {{"nested", std::string("a\0b", 3)}}}}},
      {"contact", {{"name", std::string("a\0b", 3)}}},
      {"contact", {{std::string("na\0me", 5), "Sara"}}},  // jsonb refuses a NUL in a key too
      {"note", nullptr},
      {"note", std::string("a\0b", 3)},
      {"utc_offset_minutes", 1.5},
      {"utc_offset_minutes", 18 * 60 + 1},
      {"utc_offset_minutes", UINT64_MAX},  // not -1
      {"utc_offset_minutes", "+03:30"},
      {"line_label", 1},
      {"department", std::string("a\0b", 3)},
  };
  for (const auto& m : malformed) {
    nlohmann::json message = call;
    message[m.key] = m.value;
    const auto refused = read(message);
    ASSERT_TRUE(std::holds_alternative<Refusal>(refused)) << message.dump();
    EXPECT_EQ(std::get<Refusal>(refused), Refusal::NotAnUpdate) << message.dump();
  }
}

TEST(CallUpdate, TheLocalDayIsTheSitesDayAtTheCallsStart) {
  const struct {
    const char* startedAt;
    std::optional<int> offset;
    const char* day;
  } cases[] = {
      {"2027-01-03T21:00:00.000Z", 210, "2027-01-04"},  // 00:30 in Tehran
      {"2027-01-03T20:29:59.999Z", 210, "2027-01-03"},
      {"2027-01-03T21:00:00.000Z", std::nullopt, "2027-01-03"},
      {"2027-01-04T03:00:00.000Z", -300, "2027-01-03"},  // 22:00 in New York
  };
  for (const auto& c : cases) {
    CallUpdate update{"office", SampleCall()};
    update.call.startedAt = *calls::ParseUtc(c.startedAt);
    update.utcOffsetMinutes = c.offset;
    EXPECT_EQ(update.LocalDay(), c.day) << c.startedAt;
  }
}

TEST(CopyRows, EscapesWhatWouldEndAColumnOrARow) {
  const struct {
    std::string text, row;
  } cases[] = {
      {"plain", "plain"},          {"a\tb", "a\\tb"},      {"a\nb\rc", "a\\nb\\rc"},
      {"back\\slash", "back\\\\slash"}, {"\\N", "\\\\N"},   {"", ""},
  };
  for (const auto& c : cases) {
    std::string row;
    AppendCopyText(c.text, row);
    EXPECT_EQ(row, c.row) << c.text;
  }
}

TEST(CopyRows, OneLineOfEveryColumnPerUpdateWithNullsForTimesNotYetThere) {
  calls::Call call = SampleCall();
  call.name = "Sara\tAhmadi";
  call.answeredAt = call.startedAt + 2000;
  std::string rows;
  AppendCopyRows({{"office-2", call}, {"office-3", SampleCall()}}, rows);
  ASSERT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2);
  const std::string first = rows.substr(0, rows.find('\n'));
  std::vector<std::string> columns;
  for (size_t start = 0, tab;; start = tab + 1) {
    tab = first.find('\t', start);
    columns.push_back(first.substr(start, tab - start));
    if (tab == std::string::npos) break;
  }
  const std::string names = kStagedColumns;
  ASSERT_EQ(columns.size(), static_cast<size_t>(std::count(names.begin(), names.end(), ',') + 1));
  EXPECT_EQ(columns[0], call.id);
  EXPECT_EQ(columns[1], "3");
  EXPECT_EQ(columns[2], "office-2");
  EXPECT_EQ(columns[9], "Sara\\tAhmadi");
  EXPECT_EQ(columns[12], calls::FormatUtc(call.startedAt));
  EXPECT_EQ(columns[13], calls::FormatUtc(*call.answeredAt));
  EXPECT_EQ(columns[14], "\\N");  // not ended yet
  EXPECT_EQ(columns[18], "false");
  EXPECT_EQ(columns[19], "");  // party_key: SampleCall's fields were read by no message
  EXPECT_EQ(columns[20], "\\N");
  EXPECT_EQ(columns[23], "\\N");  // no offset: UTC's day
  EXPECT_EQ(columns[24], calls::FormatUtc(call.startedAt).substr(0, 10));
  EXPECT_EQ(columns[25], "\\N");  // no line_label
  EXPECT_EQ(columns[26], "\\N");  // no department
  // JSON writes a tab as backslash-t, and COPY doubles the backslash.
  EXPECT_NE(columns.back().find(R"("name":"Sara\\tAhmadi")"), std::string::npos) << columns.back();
  const std::string second = rows.substr(first.size() + 1, rows.size() - first.size() - 2);
  EXPECT_EQ(nlohmann::json::parse(second.substr(second.rfind('\t') + 1)), calls::ToJson(SampleCall()));
}

TEST(ArchiveSettings, MetricsAreServedWhereAskedAndOffLoopbackOnlyWithAToken) {
  const std::string file =
      (std::filesystem::temp_directory_path() / ("kestrune-archive-settings-" + std::to_string(::getpid()) + ".toml"))
          .string();
  auto load = [&](const std::string& archiveLines) {
    std::ofstream(file) << "[mqtt]\nurl = \"mqtt://127.0.0.1:1883\"\n[archive]\ndsn = \"dbname=k\"\n" << archiveLines;
    return LoadArchiveSettings(file);
  };
  EXPECT_FALSE(load("").metricsListen);
  const auto loopback = load("metrics_listen = \"127.0.0.1:9469\"\n");
  ASSERT_TRUE(loopback.metricsListen);
  EXPECT_EQ(loopback.metricsListen->port, 9469);
  EXPECT_EQ(loopback.metricsTokenFile, "");
  EXPECT_EQ(load("metrics_listen = \"[::]:9469\"\nmetrics_token_file = \"/t\"\n").metricsTokenFile, "/t");
  for (const char* bad : {"metrics_listen = \"0.0.0.0:9469\"\n", "metrics_listen = \"nowhere\"\n",
                          "metrics_listen = 9469\n", "metrics_token_file = 1\n"})
    EXPECT_THROW(load(bad), service::ConfigError) << bad;
  try {
    load("metrics_listen = \"0.0.0.0:9469\"\n");
  } catch (const service::ConfigError& error) {
    EXPECT_NE(std::string(error.what()).find("metrics_token_file"), std::string::npos) << error.what();
  }
  std::remove(file.c_str());
}

TEST(ArchiveSettings, ADsnFileThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string base = (std::filesystem::temp_directory_path() /
                            ("kestrune-archive-dsn-" + std::to_string(::getpid()))).string();
  const std::string file = base + ".toml", fifo = base + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it would wait for a writer
  std::ofstream(file) << "[mqtt]\nurl = \"mqtt://127.0.0.1:1883\"\n[archive]\ndsn_file = \"" << fifo << "\"\n";
  try {
    LoadArchiveSettings(file);
    ADD_FAILURE() << "a FIFO taken for the DSN file";
  } catch (const service::ConfigError& error) {
    EXPECT_NE(std::string(error.what()).find("is not a regular file"), std::string::npos) << error.what();
  }
  std::remove(file.c_str());
  std::remove(fifo.c_str());
}

TEST(RedactedDsn, ShowsWhatLibpqReadsWithoutItsSecrets) {
  const struct {
    const char* dsn;
    const char* shown;
  } cases[] = {
      {"host=db dbname=calls user=archive password=s3cret", "user=archive dbname=calls host=db"},
      // A quoted password with an escaped quote and a space, and one escaped with a backslash.
      {"password = 'a b\\' c' host=db", "host=db"},
      {"password=a\\ b host=db", "host=db"},
      {"PASSWORD=x", "(a DSN libpq cannot read)"},  // libpq's keys are lower case
      {"postgresql://archive:s3cret@db:5432/calls", "user=archive dbname=calls host=db port=5432"},
      {"postgres://db/calls?user=archive&password=s3cret&sslmode=require",
       "user=archive dbname=calls host=db sslmode=require"},
      {"postgresql://db/calls?sslpassword=k3y-secret&sslkey=/etc/k.key",
       "dbname=calls host=db sslkey=/etc/k.key"},
      {"host=/run/postgresql dbname='my calls'", "dbname='my calls' host=/run/postgresql"},
      // What libpq cannot read is not shown at all: its message would quote the fault.
      {"host=db password=a b", "(a DSN libpq cannot read)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedactedDsn(c.dsn), c.shown) << c.dsn;
    EXPECT_EQ(ReadableDsn(c.dsn), std::string(c.shown) != "(a DSN libpq cannot read)") << c.dsn;
  }
}

TEST(PgStore, ADsnLibpqCannotReadFailsWithoutQuotingIt) {
  PgStore store("host=/nonexistent password=never shown");
  try {
    store.Open();
    ADD_FAILURE() << "opened";
  } catch (const PgError& error) {
    EXPECT_EQ(std::string(error.what()).find("shown"), std::string::npos) << error.what();
  }
}

TEST(MqttWire, ConnectAsksForAPersistentSessionWithCredentials) {
  const std::string packet = ConnectPacket({"archive-1", "user", "pw", 30, false});
  const auto header = ReadFixedHeader(packet);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->headerSize + header->remaining, packet.size());
  EXPECT_EQ(packet.substr(2, 7), std::string("\0\4MQTT\4", 7));
  EXPECT_EQ(static_cast<uint8_t>(packet[9]), 0xc0);  // user name and password, clean session off
  EXPECT_EQ(packet.substr(12), std::string("\0\x09" "archive-1" "\0\4user" "\0\2pw", 21));
}

TEST(MqttWire, ReadsAPublishHeaderAndLongLengths) {
  std::string body = std::string("\0\x10" "kestrune/a/calls", 18) + "\x12\x34" + "{}";
  const auto publish = ReadPublishHeader(0x0a /* dup, QoS 1 */, body);
  ASSERT_TRUE(publish);
  EXPECT_EQ(publish->topic, "kestrune/a/calls");
  EXPECT_EQ(publish->packetId, 0x1234);
  EXPECT_TRUE(publish->dup);
  EXPECT_EQ(body.substr(publish->payloadOffset), "{}");
  EXPECT_FALSE(ReadPublishHeader(0x02, body.substr(0, 19)));  // the packet id not all there

  const auto header = ReadFixedHeader(std::string("\x30\x80\x80\x01", 4));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->remaining, 16384u);
  EXPECT_FALSE(ReadFixedHeader(std::string("\x30\x80", 2)));
  EXPECT_THROW(ReadFixedHeader(std::string("\x30\xff\xff\xff\xff\x01", 6)), std::runtime_error);
  EXPECT_EQ(PubackPacket(0x1234), std::string("\x40\x02\x12\x34", 4));
}

}  // namespace
}  // namespace kestrune::archive
