// SPDX-License-Identifier: Apache-2.0
// A relay target's full queue, over real loopback sockets: while the PC is
// off its queue keeps the line being sent and the newest ones, drops the
// oldest waiting ones and counts them; once the PC listens it gets what was
// kept, in order.
#include "service/RelayFanOut.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include "tests/support/Eventually.h"

namespace kestrune::service {
namespace {

using namespace std::chrono_literals;
using kestrune::testing::Eventually;

// A loopback port nothing listens on (for now).
unsigned short FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A relay listener: one line per connection, as the library's takes them.
class Receiver {
 public:
  explicit Receiver(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 16) == 0;
    thread_ = std::thread([this] {
      for (int connection; (connection = ::accept(fd_, nullptr, nullptr)) >= 0;) {
        std::string line;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(connection, buffer, sizeof buffer, 0)) > 0;) line.append(buffer, std::size_t(n));
        ::close(connection);
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
    });
  }
  ~Receiver() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  bool Listening() const { return listening_; }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  int fd_ = -1;
  bool listening_ = false;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A line without its tag (seven digits) and end of line: the event's record.
std::string RecordOf(const std::string& line) { return line.size() < 9 ? line : line.substr(0, line.size() - 9); }

TEST(RelayFanOut, AFullQueueDropsTheOldestWaitingLinesAndCountsThem) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  const unsigned short port = FreePort();
  RelayFanOut relay(io, {{"127.0.0.1", port}},
                    {.queueLimit = 4, .firstBackoff = 20ms, .maxBackoff = 50ms});
  std::vector<std::string> records;
  for (int n = 0; n < 10; ++n) {
    char raw[16];
    std::snprintf(raw, sizeof raw, "0201%02x", n);
    const nlohmann::json event{{"event", "ring"}, {"raw", raw}};
    records.push_back(RecordOf(RelayLineOf(event, 1234567)));
    ASSERT_FALSE(records.back().empty());
    relay.OnEvent(event);
  }
  const auto target = [&] {
    nlohmann::json health;
    relay.AddHealth(health);
    return health["relay"][0];
  };
  ASSERT_TRUE(Eventually([&] { return target()["failures"] > 0 && target()["dropped"] == 6; }));
  EXPECT_EQ(target()["queued"], 4);
  EXPECT_EQ(target()["sent"], 0);

  Receiver receiver(port);
  ASSERT_TRUE(receiver.Listening());
  ASSERT_TRUE(Eventually([&] { return receiver.Lines().size() == 4; }));
  std::vector<std::string> got;
  for (const std::string& line : receiver.Lines()) got.push_back(RecordOf(line));
  // The line being sent when the queue filled, then the newest three.
  EXPECT_EQ(got, (std::vector<std::string>{records[0], records[7], records[8], records[9]}));
  EXPECT_EQ(target()["sent"], 4);
  EXPECT_EQ(target()["dropped"], 6);

  relay.Stop();
  work.reset();
  runner.join();
}

}  // namespace
}  // namespace kestrune::service
