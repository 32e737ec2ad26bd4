// SPDX-License-Identifier: Apache-2.0
#include "service/Config.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace kestrune::service {
namespace {

class ConfigFile : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    std::ofstream(path_, std::ios::binary) << text;
    return path_.string();
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_ = std::filesystem::temp_directory_path() /
                                ("kestrune-config-" + std::to_string(::getpid()) + ".toml");
};

TEST_F(ConfigFile, ReadsEveryKey) {
  const auto config = LoadConfig(Write(
      "listen = \"[::1]:9000\"\n"
      "db = \"/tmp/calls.db\"\n"
      "demo = false\n"
      "relay_to = [\"192.168.1.20\", \"pc2:9100\", \"[fe80::1]:9022\"]\n"
      "retention_days = 365\nmax_calls = 500000\n"
      "backup_dir = \"/var/backups/kestrune\"\nbackup_keep = 3\n"
      "log_level = \"debug\"\nlog_calls = false\nmax_connections = 12000\n"
      "tls_cert = \"/etc/kestrune/cert.pem\"\ntls_key = \"/etc/kestrune/key.pem\"\n"
      "country = \"de\"\narea_code = \"30\"\n"
      "[mqtt]\nhost = \"broker\"\n"
      "[[webhook]]\nname = \"a\"\n[[webhook]]\nname = \"b\"\n"));
  EXPECT_EQ(config.numbering, (numbers::NumberingPlan{"DE", "30"}));
  EXPECT_TRUE(config.countryGiven);
  EXPECT_EQ(config.retentionDays, 365);
  EXPECT_EQ(config.maxCalls, 500000);
  EXPECT_EQ(config.backupDir, "/var/backups/kestrune");
  EXPECT_EQ(config.backupKeep, 3);
  EXPECT_EQ(config.logLevel, logging::Level::Debug);
  EXPECT_EQ(config.logCalls, false);
  EXPECT_EQ(config.maxConnections, 12000u);
  EXPECT_EQ(config.tlsCert, "/etc/kestrune/cert.pem");
  EXPECT_EQ(config.tlsKey, "/etc/kestrune/key.pem");
  EXPECT_EQ(config.listen.host, "::1");
  EXPECT_EQ(config.listen.port, 9000);
  EXPECT_EQ(config.db, "/tmp/calls.db");
  EXPECT_FALSE(config.demo);
  ASSERT_EQ(config.relayTo.size(), 3u);
  EXPECT_EQ(config.relayTo[0].host, "192.168.1.20");
  EXPECT_EQ(config.relayTo[0].port, 9022);
  EXPECT_EQ(config.relayTo[1].host, "pc2");
  EXPECT_EQ(config.relayTo[1].port, 9100);
  EXPECT_EQ(config.relayTo[2].host, "fe80::1");
  ASSERT_TRUE(config.mqtt);
  EXPECT_EQ(config.mqtt->at_path("host").value_or(std::string()), "broker");
  // The webhooks' reader names the lines of its errors.
  ASSERT_EQ(config.webhooks.size(), 2u);
  EXPECT_EQ(config.webhooks[1].get("name")->source().begin.line, 21u);
}

TEST_F(ConfigFile, ReadsLineNamesAndPrefersABoxsOwn) {
  const auto config = LoadConfig(Write(
      "[[line]]\nbox = \"*\"\nline = 1\nlabel = \"Sales 021-8888 1234\"\ndepartment = \"Sales\"\n"
      "[[line]]\nbox = \"KS-7\"\nline = 1\ndepartment = \"Support\"\n"
      "[[line]]\nbox = \"*\"\nline = 2\nlabel = \"Fax\"\n"));
  ASSERT_EQ(config.lines.size(), 3u);
  const LineNames names(config.lines);
  nlohmann::json other, own, bare;
  names.AddTo(other, "KS-1", 1);
  names.AddTo(own, "KS-7", 1);
  names.AddTo(bare, "KS-7", 3);
  EXPECT_EQ(other, (nlohmann::json{{"line_label", "Sales 021-8888 1234"}, {"department", "Sales"}}));
  EXPECT_EQ(own, (nlohmann::json{{"line_label", nullptr}, {"department", "Support"}}));
  EXPECT_EQ(bare, (nlohmann::json{{"line_label", nullptr}, {"department", nullptr}}));
  // A "*" entry stands for the boxes without one of their own.
  using Lines = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(names.Lines(true, "Sales", {"KS-1", "KS-7"}), (Lines{{"KS-1", 1}}));
  EXPECT_EQ(names.Lines(true, "Support", {"KS-1"}), (Lines{{"KS-7", 1}}));
  EXPECT_EQ(names.Lines(false, "Fax", {"KS-1", "KS-7"}), (Lines{{"KS-1", 2}, {"KS-7", 2}}));
}

TEST_F(ConfigFile, EmptyFileKeepsTheDefaults) {
  const auto config = LoadConfig(Write(""));
  EXPECT_EQ(config.listen.host, "127.0.0.1");
  EXPECT_EQ(config.listen.port, 8047);
  EXPECT_TRUE(config.demo);
  EXPECT_FALSE(config.db);
  EXPECT_FALSE(config.mqtt);
  EXPECT_FALSE(config.retentionDays);  // every call kept
  EXPECT_FALSE(config.maxCalls);
  EXPECT_EQ(config.maxConnections, 4096u);
  EXPECT_FALSE(config.backupDir);
  EXPECT_FALSE(config.logLevel);  // the command line's, else info
  EXPECT_FALSE(config.logCalls);  // decided by where the log goes
  EXPECT_EQ(config.numbering, (numbers::NumberingPlan{"IR", ""}));  // local callers by their digits
  EXPECT_FALSE(config.countryGiven);  // the phone book keeps its own region
}

struct BadCase {
  const char* name;
  const char* text;
  const char* expected;  // a part of the error text
};

class BadConfig : public ConfigFile, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadConfig, NamesFileLineAndKey) {
  const std::string path = Write(GetParam().text);
  try {
    LoadConfig(path);
    FAIL() << "accepted";
  } catch (const ConfigError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().expected), std::string::npos)
        << error.what();
    EXPECT_EQ(std::string(error.what()).rfind(path, 0), 0u) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadConfig,
    ::testing::Values(
        BadCase{"UnknownKey", "\nlisten = \"127.0.0.1:1\"\nport = 3\n", ":3: port: unknown key"},
        BadCase{"ListenWithoutPort", "listen = \"127.0.0.1\"\n", ":1: listen: expected ADDRESS:PORT"},
        BadCase{"ListenHostName", "listen = \"localhost:80\"\n", "is no IP address"},
        BadCase{"ListenPortZero", "listen = \"127.0.0.1:0\"\n", "is no port"},
        BadCase{"ListenPortTooBig", "listen = \"127.0.0.1:70000\"\n", "is no port"},
        BadCase{"ListenNotString", "listen = 8047\n", ":1: listen: expected a string"},
        BadCase{"DemoNotBool", "demo = \"yes\"\n", ":1: demo: expected true or false"},
        BadCase{"DbEmpty", "db = \"\"\n", ":1: db: expected a file name"},
        BadCase{"RelayNotList", "relay_to = \"pc\"\n", "relay_to: expected a list"},
        BadCase{"RelayItemNotString", "relay_to = [\n\"pc\",\n 3]\n", ":3: relay_to: expected a string"},
        BadCase{"RelayBadPort", "relay_to = [\"pc:x\"]\n", "is no port"},
        BadCase{"RetentionZero", "retention_days = 0\n", ":1: retention_days: expected a whole number from 1"},
        BadCase{"MaxCallsText", "max_calls = \"all\"\n", ":1: max_calls: expected a whole number"},
        BadCase{"BackupDirEmpty", "backup_dir = \"\"\n", ":1: backup_dir: expected a folder"},
        BadCase{"BackupKeepZero", "backup_keep = 0\n", ":1: backup_keep: expected a whole number"},
        BadCase{"MaxConnectionsZero", "max_connections = 0\n", ":1: max_connections: expected a whole number"},
        BadCase{"LogLevelUnknown", "log_level = \"verbose\"\n", ":1: log_level: expected error, warning"},
        BadCase{"LogCallsNotBool", "log_calls = 1\n", ":1: log_calls: expected true or false"},
        BadCase{"TlsCertAlone", "tls_cert = \"cert.pem\"\n", "tls_cert needs tls_key"},
        BadCase{"TlsKeyAlone", "tls_key = \"key.pem\"\n", "tls_key needs tls_cert"},
        BadCase{"TlsCertEmpty", "tls_cert = \"\"\ntls_key = \"k\"\n", ":1: tls_cert: expected a PEM file"},
        BadCase{"LineNotTables", "line = 1\n", ":1: line: expected [[line]] tables"},
        BadCase{"LineWithoutBox", "[[line]]\nline = 1\nlabel = \"A\"\n", ":1: line: needs box"},
        BadCase{"LineWithoutName", "[[line]]\nbox = \"*\"\nline = 1\n", ":1: line: needs a label or a department"},
        BadCase{"LineNumberOutOfRange", "[[line]]\nbox = \"*\"\nline = 256\nlabel = \"A\"\n",
                ":3: line.line: expected a whole number from 0 to 255"},
        BadCase{"LineLabelControl", "[[line]]\nbox = \"*\"\nline = 1\nlabel = \"A\\u001b[2J\"\n",
                ":4: line.label: expected 1 to 128 characters on one line"},
        BadCase{"LineUnknownKey", "[[line]]\nbox = \"*\"\nline = 1\nname = \"A\"\n", ":4: line.name: unknown key"},
        BadCase{"LineTwice", "[[line]]\nbox = \"*\"\nline = 1\nlabel = \"A\"\n[[line]]\nbox = \"*\"\nline = 1\nlabel = \"B\"\n",
                ":5: line: box * line 1 is named twice"},
        BadCase{"MqttNotTable", "mqtt = 1\n", ":1: mqtt: expected a table"},
        BadCase{"CountryUnknown", "\ncountry = \"Iran\"\n", ":2: country: 'Iran' is no ISO 3166"},
        BadCase{"CountryNotString", "country = 98\n", ":1: country: expected a string"},
        BadCase{"AreaCodeWithTrunkPrefix", "area_code = \"021\"\n",
                ":1: area_code: '021': give the area code without its leading 0, such as \"21\""},
        BadCase{"AreaCodeNotDigits", "\n\narea_code = \"2l\"\n", ":3: area_code: '2l' is no area code"},
        BadCase{"AreaCodeTooLong", "area_code = \"123456\"\n", ":1: area_code: '123456' is no area code"},
        BadCase{"AreaCodeEmpty", "area_code = \"\"\n", ":1: area_code: '' is no area code"},
        BadCase{"NotToml", "listen = \n", ":1:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigFileNotAFile, IsRefusedBeforeReading) {
  for (const char* path : {"/nonexistent/kestrune.toml", "/dev/zero", "/tmp"}) {
    try {
      LoadConfig(path);
      ADD_FAILURE() << path << " accepted";
    } catch (const ConfigError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(path, 0), 0u) << error.what();
    }
  }
}

TEST(Loopback, TellsLoopbackFromTheRest) {
  EXPECT_TRUE(IsLoopback("127.0.0.1"));
  EXPECT_TRUE(IsLoopback("127.9.9.9"));
  EXPECT_TRUE(IsLoopback("::1"));
  EXPECT_TRUE(IsLoopback("::ffff:127.0.0.1"));
  EXPECT_FALSE(IsLoopback("0.0.0.0"));
  EXPECT_FALSE(IsLoopback("::"));
  EXPECT_FALSE(IsLoopback("192.168.1.2"));
}

}  // namespace
}  // namespace kestrune::service
