// SPDX-License-Identifier: Apache-2.0
#pragma once
// A real mosquitto broker for the tests: its own folder, config and free loopback
// port; plain, TLS (certificates made with openssl here), or with a password file.
// Persistence is on, so a consumer's session and queued messages survive a restart.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kestrune::mqtt::test {

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A CA, a server certificate for `serverNames` (subjectAltName entries such as
// "DNS:localhost", "IP:127.0.0.1") and a client certificate, in `dir`.
struct TestCertificates {
  std::string caFile, serverCert, serverKey, clientCert, clientKey;
  static TestCertificates Make(const std::string& dir, const std::string& serverNames);
};

struct TestBrokerOptions {
  const TestCertificates* tls = nullptr;
  bool requireClientCertificate = false;
  std::string username, password;  // a password file with this one user
};

class TestBroker {
 public:
  explicit TestBroker(TestBrokerOptions options = {});
  ~TestBroker();

  void Start();  // returns once the port accepts connections
  void Stop();   // SIGTERM and wait: a clean shutdown that saves persistence
  void Kill();   // SIGKILL
  bool Running() const { return pid_ > 0; }
  int Port() const { return port_; }
  std::string Url(const std::string& host = "127.0.0.1") const;
  std::string Log() const;

 private:
  TempDir dir_;
  TestBrokerOptions options_;
  int port_ = 0;
  pid_t pid_ = -1;
};

int FreeLoopbackPort();
bool WaitForPort(int port, std::chrono::milliseconds timeout);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace kestrune::mqtt::test
