// SPDX-License-Identifier: Apache-2.0
// The HTTP server under connection floods and slow stream clients, over real
// loopback sockets: a full server still serves, and a stream that falls
// behind is dropped, counted and able to resume.
#include "service/http/HttpServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "calls/Uuid.h"
#include "service/ServiceCore.h"
#include "service/StreamHub.h"
#include "service/http/Api.h"
#include "service/http/TlsCredentials.h"
#include "tests/support/Eventually.h"

namespace kestrune::service {
namespace {

using namespace std::chrono_literals;
using kestrune::testing::Eventually;

// A blocking client socket; reads give up after the wait bound, so a fault
// fails the test instead of hanging it.
class Client {
 public:
  explicit Client(unsigned short port, std::optional<int> receiveBuffer = std::nullopt) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &*receiveBuffer, sizeof *receiveBuffer);
    timeval wait{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return connected_; }
  void Send(const std::string& data) { ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), ssize_t(data.size())); }

  // Everything until the server closes (or the wait bound passes).
  std::string ReadToEnd() {
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, std::size_t(n));
    return all;
  }
  // Reads until `text` has come; false when the connection ended first.
  bool ReadUntil(const std::string& text) {
    char buffer[65536];
    std::size_t from = 0;
    while (received_.find(text, from) == std::string::npos) {
      from = received_.size() < text.size() ? 0 : received_.size() - text.size();
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      received_.append(buffer, std::size_t(n));
    }
    return true;
  }
  // Whether the server has closed it, without waiting.
  bool ClosedNow() const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }
  const std::string& Received() const { return received_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

// The ids of the frames in an event stream's text, in order.
std::vector<std::int64_t> FrameIds(const std::string& text) {
  std::vector<std::int64_t> ids;
  for (std::size_t at = text.find("\nid: "); at != std::string::npos; at = text.find("\nid: ", at + 1)) {
    // Only whole frames count: the text may end inside one.
    const std::size_t end = text.find("\n\n", at + 1);
    if (end == std::string::npos) break;
    ids.push_back(std::stoll(text.substr(at + 5)));
  }
  return ids;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void Start(ServerSettings settings, StreamSettings streamSettings = {}) {
    folder_ = std::filesystem::temp_directory_path() / ("kestrune-http-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    log_ = std::make_unique<calls::CallLog>((folder_ / "calls.db").string());
    core_ = std::make_unique<ServiceCore>(*log_, CoreSettings{});
    hub_ = std::make_unique<StreamHub>(*log_, NowUtcMs(), streamSettings);
    api_ = std::make_unique<Api>(*log_, *core_, std::vector<const ServiceObserver*>{hub_.get()});
    settings.listen = {"127.0.0.1", 0};
    server_ = std::make_unique<HttpServer>(io_, settings, *api_, *hub_, *core_);
    server_->Start();
    port_ = server_->Endpoint().port();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void TearDown() override {
    if (server_) {
      hub_->Stop();
      server_->Stop();
      work_.reset();
      io_.stop();
      for (auto& thread : threads_) thread.join();
    }
    server_.reset();
    api_.reset();
    hub_.reset();
    core_.reset();
    log_.reset();
    std::filesystem::remove_all(folder_);
  }

  std::string Get(const std::string& path) const {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nConnection: close\r\n\r\n";
  }
  std::string StreamRequest(std::optional<std::int64_t> lastEventId = std::nullopt) const {
    std::string request = "GET /api/v1/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (lastEventId) request += "Last-Event-ID: " + std::to_string(*lastEventId) + "\r\n";
    return request + "\r\n";
  }
  nlohmann::json StreamHealth() const {
    nlohmann::json health;
    hub_->AddHealth(health);
    return health["stream"];
  }
  // A frame big enough that a few socket buffers' worth is a few hundred.
  void Broadcast(int frames) {
    for (int i = 0; i < frames; ++i) {
      hub_->OnEvent({{"pad", std::string(4000, 'x')}});
      hub_->OnPassEnd();
    }
  }
  void Event(const nlohmann::json& event) {
    hub_->OnEvent(event);
    hub_->OnPassEnd();
  }

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      boost::asio::make_work_guard(io_)};
  std::vector<std::thread> threads_;
  std::filesystem::path folder_;
  std::unique_ptr<calls::CallLog> log_;
  std::unique_ptr<ServiceCore> core_;
  std::unique_ptr<StreamHub> hub_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<HttpServer> server_;
  unsigned short port_ = 0;
};

TEST_F(HttpServerTest, AFullServerEvictsTheLongestWaitingConnectionForANewClient) {
  ServerSettings settings;
  settings.maxConnections = 6;
  settings.requestTimeout = 120s;  // no idle time-out helps here
  Start(settings);
  std::vector<std::unique_ptr<Client>> idle;
  const auto fill = [&] {
    while (server_->Connections() < settings.maxConnections) {
      const std::size_t before = server_->Connections();
      idle.push_back(std::make_unique<Client>(port_));
      ASSERT_TRUE(idle.back()->Connected());
      if (idle.size() % 2) idle.back()->Send("GET /healthz HTTP/1.1\r\nHost: 127.0");  // half a request
      ASSERT_TRUE(Eventually([&] { return server_->Connections() > before; }));
    }
  };
  for (std::size_t round = 0; round < 2; ++round) {
    SCOPED_TRACE("new client " + std::to_string(round));
    fill();
    Client client(port_);
    client.Send(Get("/healthz"));
    const std::string answer = client.ReadToEnd();
    EXPECT_EQ(answer.rfind("HTTP/1.1 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"stream\""), std::string::npos) << answer;
    // The oldest waiting one made room; the others wait on.
    EXPECT_EQ(idle[round]->ReadToEnd(), "");
    for (std::size_t i = round + 1; i < idle.size(); ++i) EXPECT_FALSE(idle[i]->ClosedNow()) << i;
    ASSERT_TRUE(Eventually([&] { return server_->Connections() == settings.maxConnections - 1; }));
  }
}

// The stalled stream is the newest, so that the oldest one is not taken for it.
TEST_F(HttpServerTest, AFullServerOfStreamsEvictsTheOneFurthestBehind) {
  ServerSettings settings;
  settings.maxConnections = 3;
  settings.streamQueueFrames = 100000;
  settings.streamQueueBytes = 1024 * 1024 * 1024;
  settings.streamDrainTimeout = 600s;
  Start(settings, {.window = 10});
  // The readers read all along; the stalled one reads nothing.
  std::vector<std::unique_ptr<Client>> readers;
  for (int i = 0; i < 2; ++i) {
    readers.push_back(std::make_unique<Client>(port_));
    readers.back()->Send(StreamRequest());
    ASSERT_TRUE(readers.back()->ReadUntil("event: snapshot"));
    ASSERT_TRUE(Eventually([&] { return StreamHealth()["clients"] == i + 1; }));
  }
  Client stalled(port_, 4096);
  stalled.Send(StreamRequest());
  ASSERT_TRUE(stalled.ReadUntil("event: snapshot"));
  ASSERT_TRUE(Eventually([&] { return StreamHealth()["clients"] == 3; }));
  // More than the socket buffers between the server and the stalled client hold.
  std::vector<std::thread> drains;
  for (auto& reader : readers) drains.emplace_back([r = reader.get()] { r->ReadUntil("\"end\""); });
  Broadcast(2500);
  Event({{"end", true}});
  for (auto& drain : drains) drain.join();

  Client client(port_);
  client.Send(Get("/healthz"));
  EXPECT_EQ(client.ReadToEnd().rfind("HTTP/1.1 ", 0), 0u);
  // The stalled one ends after what its buffers held; the readers go on.
  const std::string stalledGot = stalled.ReadToEnd();
  EXPECT_EQ(stalledGot.find("\"end\""), std::string::npos);
  for (auto& reader : readers) EXPECT_FALSE(reader->ClosedNow());
  EXPECT_EQ(StreamHealth()["dropped_clients"], 1);
}

// Every place taken by a stream that keeps up: a new stream is told to come
// back later, a plain request is still answered, and no live stream is closed.
TEST_F(HttpServerTest, AFullServerOfLiveStreamsAnswersANewStream503) {
  ServerSettings settings;
  settings.maxConnections = 3;
  Start(settings);
  std::vector<std::unique_ptr<Client>> live;
  for (std::size_t i = 0; i < settings.maxConnections; ++i) {
    live.push_back(std::make_unique<Client>(port_));
    live.back()->Send(StreamRequest());
    ASSERT_TRUE(live.back()->ReadUntil("event: snapshot"));
  }
  ASSERT_TRUE(Eventually([&] { return StreamHealth()["clients"] == 3; }));
  for (int round = 0; round < 2; ++round) {
    Client refused(port_);
    refused.Send(StreamRequest());
    const std::string answer = refused.ReadToEnd();
    EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nRetry-After: "), std::string::npos) << answer;
  }
  Client plain(port_);
  plain.Send(Get("/healthz"));
  EXPECT_NE(plain.ReadToEnd().find("\"stream\""), std::string::npos);
  Event({{"end", true}});
  for (auto& stream : live) EXPECT_TRUE(stream->ReadUntil("\"end\""));
  EXPECT_EQ(StreamHealth()["clients"], 3);
  EXPECT_EQ(StreamHealth()["dropped_clients"], 0);
}

struct BehindCase {
  const char* name;
  std::size_t queueFrames;
  std::size_t queueBytes;
  std::chrono::milliseconds drainTimeout;
};
void PrintTo(const BehindCase& c, std::ostream* out) { *out << c.name; }

class StreamBehind : public HttpServerTest, public ::testing::WithParamInterface<BehindCase> {};

// A client that stops reading is dropped (by its queue bound, or because its
// queue did not drain in time), counted, and on reconnecting with the last id
// it got receives every later frame, in order.
TEST_P(StreamBehind, IsDroppedCountedAndResumes) {
  ServerSettings settings;
  settings.streamQueueFrames = GetParam().queueFrames;
  settings.streamQueueBytes = GetParam().queueBytes;
  settings.streamDrainTimeout = GetParam().drainTimeout;
  Start(settings, {.window = 100000});
  Client stalled(port_, 4096);
  stalled.Send(StreamRequest());
  ASSERT_TRUE(stalled.ReadUntil("event: snapshot"));
  ASSERT_TRUE(Eventually([&] { return StreamHealth()["clients"] == 1; }));

  // Frames keep coming until it is dropped.
  for (int sent = 0; StreamHealth()["dropped_clients"] == 0; sent += 50) {
    ASSERT_LT(sent, 200000) << "never dropped";
    Broadcast(50);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(Eventually([&] { return StreamHealth()["clients"] == 0; }));
  const std::string got = stalled.ReadToEnd();
  const auto ids = FrameIds(got);
  ASSERT_FALSE(ids.empty());
  const std::int64_t lastSeen = ids.back();
  const std::int64_t lastSent = StreamHealth()["last_id"];
  ASSERT_LT(lastSeen, lastSent);

  Client resumed(port_);
  resumed.Send(StreamRequest(lastSeen));
  ASSERT_TRUE(resumed.ReadUntil("id: " + std::to_string(lastSent) + "\n"));
  Event({{"end", true}});  // and the stream goes on
  ASSERT_TRUE(resumed.ReadUntil("\"end\""));
  std::vector<std::int64_t> expected;
  for (std::int64_t id = lastSeen + 1; id <= lastSent + 1; ++id) expected.push_back(id);
  EXPECT_EQ(FrameIds(resumed.Received()), expected);
  EXPECT_EQ(StreamHealth()["dropped_clients"], 1);
}

struct ResumeCase {
  const char* name;
  std::int64_t lastEventId;  // below zero: that many frames before the window's first
  std::vector<int> calls;    // the calls it is sent, by number, each once, in order
  bool reset;
};
void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

class StreamResume : public HttpServerTest, public ::testing::WithParamInterface<ResumeCase> {};

// Six calls, one frame each, and a window of four: a client that resumes gets
// every update it missed exactly once, from the log up to the window and then
// from the window; an id no run gave gets a reset and nothing again.
TEST_P(StreamResume, SendsEveryMissedUpdateOnce) {
  constexpr std::int64_t kWindow = 4;
  Start({}, {.window = kWindow});
  const std::int64_t startMs = NowUtcMs();
  for (int n = 1; n <= 6; ++n) {
    calls::Call call;
    call.id = calls::NewUuidV7(startMs + n);
    call.box = "box";
    call.line = 1;
    call.number = std::to_string(n);
    call.startedAt = startMs + n;
    call.update = 1;
    hub_->OnCallUpdate(call, log_->Store(call));
    hub_->OnPassEnd();
  }
  const std::int64_t windowFirst = StreamHealth()["last_id"].get<std::int64_t>() - kWindow + 1;
  const std::int64_t id = GetParam().lastEventId < 0 ? windowFirst + GetParam().lastEventId : GetParam().lastEventId;

  Client client(port_);
  client.Send(StreamRequest(id));
  ASSERT_TRUE(Eventually([&] { return StreamHealth()["clients"] == 1; }));
  Event({{"end", true}});
  ASSERT_TRUE(client.ReadUntil("\"end\""));
  std::vector<int> calls;
  const std::string& got = client.Received();
  for (std::size_t at = got.find("event: call\ndata: "); at != std::string::npos;
       at = got.find("event: call\ndata: ", at + 1)) {
    const std::size_t data = at + 18;
    calls.push_back(std::stoi(nlohmann::json::parse(got.substr(data, got.find('\n', data) - data))["number"]
                                  .get<std::string>()));
  }
  EXPECT_EQ(calls, GetParam().calls) << got;
  EXPECT_EQ(got.find("event: reset\n") != std::string::npos, GetParam().reset) << got;
}

INSTANTIATE_TEST_SUITE_P(
    HttpServer, StreamResume,
    ::testing::Values(ResumeCase{"OneBeforeTheWindow", -1, {3, 4, 5, 6}, false},
                      ResumeCase{"TheRunsFirst", -2, {2, 3, 4, 5, 6}, false},
                      ResumeCase{"NeverGiven", 1, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    HttpServer, StreamBehind,
    ::testing::Values(BehindCase{"QueueBound", 200, 1024 * 1024 * 1024, 600s},
                      BehindCase{"ByteBound", 1000000, 512 * 1024, 600s},
                      BehindCase{"DrainTimeout", 1000000, 1024 * 1024 * 1024, 300ms}),
    [](const auto& info) { return std::string(info.param.name); });

// What a TLS client sends first, made once in memory: a connection that sends
// it and nothing more holds a handshake open.
std::string ClientHello() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, BIO_new(BIO_s_mem()), out);
  SSL_connect(ssl);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string hello(data, size > 0 ? std::size_t(size) : 0);
  SSL_free(ssl);
  SSL_CTX_free(context);
  return hello;
}

class StalledHandshakes : public HttpServerTest {
 protected:
  void StartTls(ServerSettings settings) {
    const auto certFolder = std::filesystem::temp_directory_path() / ("kestrune-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(certFolder);
    const std::string cert = (certFolder / "cert.pem").string(), key = (certFolder / "key.pem").string();
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                             "-subj /CN=test -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    settings.tls = std::make_shared<TlsCredentials>(cert, key);
    std::filesystem::remove_all(certFolder);
    settings.requestTimeout = 120s;  // no wait for a request ends them here
    Start(settings);
  }
  // A connection that has had the server's answer to its ClientHello.
  std::unique_ptr<Client> Stall(const std::string& hello) {
    auto client = std::make_unique<Client>(port_);
    client->Send(hello);
    EXPECT_TRUE(client->ReadUntil("\x16\x03"));  // a TLS handshake record
    return client;
  }
};

TEST_F(StalledHandshakes, EndAtTheHandshakeTimeOut) {
  ServerSettings settings;
  settings.handshakeTimeout = 200ms;
  StartTls(settings);
  const auto stalled = Stall(ClientHello());
  EXPECT_TRUE(Eventually([&] { return stalled->ClosedNow(); }));
}

TEST_F(StalledHandshakes, PastTheBoundTheOldestEndsForANewOne) {
  ServerSettings settings;
  settings.handshakeTimeout = 120s;
  settings.maxHandshakes = 3;
  StartTls(settings);
  // The oldest connection sends nothing: it holds no handshake, so no new
  // handshake ends it.
  Client quiet(port_);
  ASSERT_TRUE(Eventually([&] { return server_->Connections() == 1; }));
  const std::string hello = ClientHello();
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 5; ++i) stalled.push_back(Stall(hello));
  EXPECT_TRUE(Eventually([&] { return stalled[0]->ClosedNow() && stalled[1]->ClosedNow(); }));
  for (std::size_t i = 2; i < stalled.size(); ++i) EXPECT_FALSE(stalled[i]->ClosedNow()) << i;
  stalled.push_back(Stall(hello));
  EXPECT_TRUE(Eventually([&] { return stalled[2]->ClosedNow(); }));
  EXPECT_FALSE(quiet.ClosedNow());
}

}  // namespace
}  // namespace kestrune::service
