// SPDX-License-Identifier: Apache-2.0
#include "tests/service/mqtt/TestBroker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kestrune::mqtt::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-mqtt-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

void Run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

}  // namespace

TestCertificates TestCertificates::Make(const std::string& dir, const std::string& serverNames) {
  TestCertificates c{dir + "/ca.crt", dir + "/server.crt", dir + "/server.key",
                     dir + "/client.crt", dir + "/client.key"};
  const std::string ca_key = dir + "/ca.key";
  Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=kestrune-test-ca -keyout " +
      ca_key + " -out " + c.caFile);
  WriteFile(dir + "/server.ext", "subjectAltName=" + serverNames + "\n");
  Run("openssl req -newkey rsa:2048 -nodes -subj /CN=kestrune-test-broker -keyout " + c.serverKey +
      " -out " + dir + "/server.csr");
  Run("openssl x509 -req -days 2 -in " + dir + "/server.csr -CA " + c.caFile + " -CAkey " + ca_key +
      " -CAcreateserial -extfile " + dir + "/server.ext -out " + c.serverCert);
  Run("openssl req -newkey rsa:2048 -nodes -subj /CN=kestrune-test-client -keyout " + c.clientKey +
      " -out " + dir + "/client.csr");
  Run("openssl x509 -req -days 2 -in " + dir + "/client.csr -CA " + c.caFile + " -CAkey " + ca_key +
      " -CAcreateserial -out " + c.clientCert);
  return c;
}

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (open) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TestBroker::TestBroker(TestBrokerOptions options) : options_(std::move(options)) {
  port_ = FreeLoopbackPort();
  // Started as root, mosquitto would switch to its own user and lose the folder.
  const passwd* user = ::getpwuid(::getuid());
  std::string config = "per_listener_settings false\n"
                       "user " + std::string(user ? user->pw_name : "root") + "\n"
                       "persistence true\n"
                       "persistence_location " + dir_.Path() + "/\n"
                       "autosave_interval 1\n"
                       "log_dest file " + dir_.File("broker.log") + "\n"
                       "log_type error\nlog_type warning\nlog_type notice\n"
                       "max_queued_messages 100000\n"
                       // Without it Nagle's algorithm holds a lone PUBACK until the
                       // client's delayed ACK: some 20 ms per lone update.
                       "set_tcp_nodelay true\n"
                       "listener " + std::to_string(port_) + " 127.0.0.1\n";
  if (options_.tls) {
    config += "cafile " + options_.tls->caFile + "\ncertfile " + options_.tls->serverCert +
              "\nkeyfile " + options_.tls->serverKey + "\n";
    if (options_.requireClientCertificate) config += "require_certificate true\n";
  }
  if (!options_.username.empty()) {
    const std::string passwords = dir_.File("passwords");
    WriteFile(passwords, "");
    Run("mosquitto_passwd -b " + passwords + " " + options_.username + " " + options_.password);
    config += "allow_anonymous false\npassword_file " + passwords + "\n";
  } else {
    config += "allow_anonymous true\n";
  }
  WriteFile(dir_.File("mosquitto.conf"), config);
}

TestBroker::~TestBroker() {
  if (pid_ > 0) Kill();
}

void TestBroker::Start() {
  if (pid_ > 0) return;
  const std::string conf = dir_.File("mosquitto.conf");
  const char* argv[] = {"mosquitto", "-c", conf.c_str(), nullptr};
  const std::string output = dir_.File("broker.out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc =
      ::posix_spawnp(&pid_, "mosquitto", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("mosquitto cannot be started");
  if (!WaitForPort(port_, std::chrono::seconds(10)))
    throw std::runtime_error("mosquitto did not open port " + std::to_string(port_) + ": " + Log());
}

void TestBroker::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void TestBroker::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string TestBroker::Url(const std::string& host) const {
  return std::string(options_.tls ? "mqtts://" : "mqtt://") + host + ":" + std::to_string(port_);
}

std::string TestBroker::Log() const { return ReadFile(dir_.File("broker.log")); }

}  // namespace kestrune::mqtt::test
