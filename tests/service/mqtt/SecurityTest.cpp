// SPDX-License-Identifier: Apache-2.0
// TLS and passwords against real brokers: the right settings deliver, the wrong ones
// give a clear reason in /healthz and on the terminal, never the password, and the
// publisher keeps trying without losing what it holds.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <thread>

#include "tests/service/mqtt/Calls.h"
#include "tests/service/mqtt/Publishers.h"
#include "tests/service/mqtt/TestBroker.h"
#include "tests/support/Eventually.h"
#include "tests/service/mqtt/TestConsumer.h"

namespace kestrune::mqtt::test {
namespace {

using namespace std::chrono_literals;

// Made once for the suite: key generation is slow.
class Pki {
 public:
  static Pki& Get() {
    static Pki pki;
    return pki;
  }
  TempDir dir;
  const TestCertificates& Named(const std::string& name) {
    return name == "good" ? good : name == "wrong-name" ? wrongName : other;
  }

 private:
  TestCertificates good = TestCertificates::Make(Sub("good"), "DNS:localhost,IP:127.0.0.1");
  TestCertificates wrongName = TestCertificates::Make(Sub("wrong"), "DNS:broker.example.org");
  TestCertificates other = TestCertificates::Make(Sub("other"), "DNS:localhost");

  std::string Sub(const std::string& name) {
    const std::string path = dir.File(name);
    std::filesystem::create_directory(path);
    return path;
  }
};

std::string Wait(const PublisherUnderTest& site, const std::string& state) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  nlohmann::json health;
  while (std::chrono::steady_clock::now() < deadline) {
    health = site.Health()["mqtt"];
    if (health["state"] == state && !(state == "down" && health["detail"] == "not started")) break;
    std::this_thread::sleep_for(20ms);
  }
  return health["state"].get<std::string>() + ": " + health["detail"].get<std::string>();
}

struct TlsCase {
  std::string name;
  std::string brokerCerts;  // "good", "wrong-name" (issued for another host), "other" (CA)
  std::string clientCa;
  bool clientCertificate;
  std::string expected;  // "connected", or words the reason must hold
};
void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }

class TlsTest : public ::testing::TestWithParam<TlsCase> {};

TEST_P(TlsTest, ConnectsOnlyToABrokerItCanVerify) {
  const TlsCase& c = GetParam();
  const TestCertificates& brokerCerts = Pki::Get().Named(c.brokerCerts);
  TestBroker broker({&brokerCerts, true, "", ""});
  broker.Start();
  TempDir dir;
  MqttSettings settings = TestSettings(broker.Url("localhost"), "secure");
  settings.caFile = Pki::Get().Named(c.clientCa).caFile;
  if (c.clientCertificate) {
    settings.certFile = brokerCerts.clientCert;
    settings.keyFile = brokerCerts.clientKey;
  }
  PublisherUnderTest site(settings, dir.File("c.db"));
  Store(*site.log, *site.publisher, CallUpdates(1, 1)[0]);
  if (c.expected == "connected") {
    EXPECT_EQ(Wait(site, "connected"), "connected: connected to " + broker.Url("localhost"));
    EXPECT_TRUE([&] {
      for (int i = 0; i < 500 && site.Depth() != 0; ++i) std::this_thread::sleep_for(20ms);
      return site.Depth() == 0;
    }());
  } else {
    const std::string reason = Wait(site, "down");
    EXPECT_NE(reason.find(c.expected), std::string::npos) << reason;
    EXPECT_EQ(site.Depth(), 1u);  // kept for later
  }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsTest,
    ::testing::Values(
        TlsCase{"Verified", "good", "good", true, "connected"},
        TlsCase{"HostNameMismatch", "wrong-name", "wrong-name", true,
                "host name verification failed"},
        TlsCase{"UnknownAuthority", "good", "other", true, "certificate verify failed"},
        TlsCase{"NoClientCertificate", "good", "good", false, "cannot connect"}),
    [](const auto& info) { return info.param.name; });

struct PasswordCase {
  std::string name;
  std::string username, password;
  std::string expected;
};
void PrintTo(const PasswordCase& c, std::ostream* out) { *out << c.name; }

class PasswordTest : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordTest, ConnectsWithTheRightPasswordAndNeverShowsIt) {
  const PasswordCase& c = GetParam();
  TestBroker broker({nullptr, false, "kestrune", "s3cret-Pa55"});
  broker.Start();
  TempDir dir;
  MqttSettings settings = TestSettings(broker.Url(), "guarded");
  settings.username = c.username;
  if (!c.password.empty()) settings.password = c.password;
  PublisherUnderTest site(settings, dir.File("c.db"));
  const std::string reason = Wait(site, c.expected == "connected" ? "connected" : "down");
  EXPECT_NE(reason.find(c.expected), std::string::npos) << reason;
  // The outcome is in the log as well as in the health report: then both
  // hold every word said of this attempt.
  EXPECT_TRUE(testing::Eventually([&] {
    for (const std::string& line : site.Said())
      if (line.find(c.expected) != std::string::npos) return true;
    return false;
  }));
  std::string everything = site.Health().dump();
  for (const std::string& line : site.Said()) everything += line;
  EXPECT_EQ(everything.find(c.password.empty() ? "s3cret-Pa55" : c.password), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Credentials, PasswordTest,
                         ::testing::Values(
                             PasswordCase{"Right", "kestrune", "s3cret-Pa55", "connected"},
                             PasswordCase{"WrongPassword", "kestrune", "guess-1234", "refused"},
                             PasswordCase{"UnknownUser", "mallory", "s3cret-Pa55", "refused"},
                             PasswordCase{"NoCredentials", "", "", "refused"}),
                         [](const auto& info) { return info.param.name; });

TEST(BrokerAbsentTest, SaysWhyAndConnectsOnceTheBrokerComes) {
  TestBroker broker;
  TempDir dir;
  PublisherUnderTest site(TestSettings(broker.Url(), "early"), dir.File("c.db"));
  Store(*site.log, *site.publisher, CallUpdates(1, 1)[0]);
  const std::string reason = Wait(site, "down");
  EXPECT_NE(reason.find("Connection refused"), std::string::npos) << reason;
  broker.Start();
  EXPECT_EQ(Wait(site, "connected").substr(0, 9), "connected");
  for (int i = 0; i < 500 && site.Depth() != 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(site.Depth(), 0u);
}

}  // namespace
}  // namespace kestrune::mqtt::test
