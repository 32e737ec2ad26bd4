// SPDX-License-Identifier: Apache-2.0
// Whole-process figures for `kestrune serve`: it runs the real binary and
// measures from outside, over loopback.
//
//   service_bench stream KESTRUNE [CLIENTS] [SECONDS] [slow-webhook]
//     CLIENTS Server-Sent Events clients on four threads while a virtual box
//     rings five times a second; latency from the service taking the box's
//     event (its "at_us") to each client having the frame, both to the
//     microsecond; the service's CPU per client per
//     ring, and its resident memory per client with every client connected
//     and idle. Then the floor, a minimal epoll server writing the same ring's
//     frames to every client in one write, under the same clients and the same
//     figures. Each client must get every frame id, in order and without a
//     gap, from its first to the server's last; the run fails otherwise.
//     With slow-webhook the service also posts every call update to a
//     webhook whose receiver takes 2 s per request, to set its stream
//     figures beside those of a run without it.
//   service_bench calls KESTRUNE [CALLS] [REQUESTS]
//     a call log of CALLS calls (bulk-written into the log's own schema), then
//     REQUESTS of /api/v1/calls of several shapes on a keep-alive connection;
//     every answer must be 200 with the calls its shape asks for, or the run
//     fails.
//   service_bench handshakes KESTRUNE [CONNECTIONS]
//     the service over TLS (a certificate made by openssl) and, for
//     comparison, over plain HTTP: CONNECTIONS connections that send nothing,
//     then CONNECTIONS that send a TLS ClientHello (half a request over plain
//     HTTP) and nothing more, then (TLS) CONNECTIONS that finish their
//     handshakes and send nothing; the service's resident memory with them
//     open and once they have closed. Every half-open handshake must have had the
//     server's answer, and a whole request must be served after them, or the
//     run fails.
//
// The service takes the library's load guard named by KESTRUNE_LOAD_GUARD
// when the caller sets it (one per build tree), else "kestrune-service-bench".
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <utility>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/ssl.h>
#include <poll.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "bench/LoopbackReceiver.h"
#include "calls/CallJson.h"
#include "calls/CallLog.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

double NowMsFine() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000.0;
}

struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t count = 0;
};

Percentiles Of(std::vector<double> values) {
  Percentiles p;
  p.count = values.size();
  if (values.empty()) return p;
  std::sort(values.begin(), values.end());
  p.p50 = values[values.size() / 2];
  p.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
  p.max = values.back();
  return p;
}

unsigned short FreePort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

struct Service {
  pid_t pid = -1;
  unsigned short port = 0;
};

// One request on a connection of its own (TLS when asked, the certificate
// not checked); the whole answer, head and body.
std::string Get(unsigned short port, const std::string& target, bool tls = false) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  std::string answer;
  boost::system::error_code ec;
  if (!tls) {
    asio::write(socket, asio::buffer(request));
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
  }
  asio::ssl::context context(asio::ssl::context::tls_client);
  asio::ssl::stream<tcp::socket&> stream(socket, context);
  stream.handshake(asio::ssl::stream_base::client);
  asio::write(stream, asio::buffer(request));
  asio::read(stream, asio::dynamic_buffer(answer), ec);
  return answer;
}

Service Start(const std::string& cli, const std::string& db, const std::string& scenario, bool demo,
              const std::vector<std::string>& extra = {}, bool tls = false) {
  Service service;
  service.port = FreePort();
  std::fflush(stdout);
  service.pid = fork();
  if (service.pid == 0) {
    if (!scenario.empty()) setenv("KESTRUNE_SIMULATOR", scenario.c_str(), 1);
    setenv("KESTRUNE_LOAD_GUARD", "kestrune-service-bench", 0);  // the caller's name first
    const std::string listen = "127.0.0.1:" + std::to_string(service.port);
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    std::vector<const char*> argv = {cli.c_str(), "serve", "--db", db.c_str(), "--listen", listen.c_str()};
    if (!demo) argv.push_back("--no-demo");
    for (const auto& arg : extra) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    execv(cli.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  // Ready once /healthz answers.
  for (int i = 0; i < 200; ++i) {
    try {
      if (Get(service.port, "/healthz", tls).rfind("HTTP/1.1 200", 0) == 0) return service;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "service_bench: the service did not start\n");
  std::exit(1);
}

void Stop(const Service& service) {
  kill(service.pid, SIGTERM);
  int status = 0;
  waitpid(service.pid, &status, 0);
}

long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// ------------------------------------------------------------------ stream

struct StreamClient {
  explicit StreamClient(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  std::string pending;
  std::array<char, 16384> buffer{};
  // Read by the thread that watches the run while the client's thread reads.
  std::atomic<std::size_t> frames{0};
  std::atomic<std::int64_t> lastId{0};   // of the frames with ids it got
  std::atomic<bool> ended{false};        // the server closed it
  std::int64_t firstId = 0;
  std::size_t gaps = 0;                  // ids that were not one above the one before
};

// CPU seconds the process has used (user and system).
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void RaiseFileLimit(rlim_t wanted) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur >= wanted) return;
  files.rlim_cur = std::min(files.rlim_max, wanted);
  setrlimit(RLIMIT_NOFILE, &files);
}

// One ring as the service sent it: the frames from a ring's "event" frame to
// the next one's, which the floor sends again with its own ids and times.
struct RingFrames {
  std::vector<std::string> frames;  // each without its id line, with its blank line
};

// The floor: a minimal epoll server that takes the same requests and writes
// each ring's frames to every client in one write() (the rest, if the socket
// is full, when it can take more). Shared with the bench through shared memory.
struct FloorShared {
  std::atomic<bool> ringing{false};
  std::atomic<std::int64_t> lastId{0};
  std::atomic<int> port{0};           // set by the floor once it listens; -1: it could not
  std::atomic<bool> haveFrames{false};
  std::array<std::array<char, 4096>, 8> frames{};  // the ring's frames, NUL-terminated
};

// Forked before the bench allocates, so that its memory is its own; it waits
// for the ring's frames, then listens.
[[noreturn]] void RunFloor(FloorShared& shared) {
  while (!shared.haveFrames.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  RingFrames ring;
  for (const auto& frame : shared.frames)
    if (frame[0] != 0) ring.frames.emplace_back(frame.data());
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4096) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    shared.port.store(-1);
    _exit(1);
  }
  shared.port.store(ntohs(address.sin_port));
  struct Peer {
    std::string request, unsent;
    bool streaming = false;
  };
  const int epoll = epoll_create1(0);
  epoll_event listen{EPOLLIN, {.fd = listener}};
  epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &listen);
  std::unordered_map<int, Peer> peers;
  std::vector<epoll_event> ready(1024);
  std::int64_t nextId = 1;
  auto nextRing = Clock::now();
  const auto send = [&](int fd, Peer& peer, const std::string& text) {
    if (!peer.unsent.empty()) return (void)(peer.unsent += text);
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == ssize_t(text.size())) return;
    peer.unsent = text.substr(n < 0 ? 0 : std::size_t(n));
    epoll_event out{EPOLLIN | EPOLLOUT, {.fd = fd}};
    epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &out);
  };
  for (;;) {
    const int wait = int(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(nextRing - Clock::now()).count()));
    const int count = epoll_wait(epoll, ready.data(), int(ready.size()), wait);
    for (int i = 0; i < count; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == listener) {
        for (int client; (client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
          const int one = 1;
          setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          epoll_event in{EPOLLIN, {.fd = client}};
          epoll_ctl(epoll, EPOLL_CTL_ADD, client, &in);
          peers[client];
        }
        continue;
      }
      Peer& peer = peers[fd];
      if (ready[i].events & EPOLLIN) {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
          ::close(fd);
          peers.erase(fd);
          continue;
        }
        peer.request.append(buffer, std::size_t(n));
        if (!peer.streaming && peer.request.find("\r\n\r\n") != std::string::npos) {
          peer.streaming = true;
          std::string().swap(peer.request);
          send(fd, peer, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\nretry: 2000\n\n"
                         "event: snapshot\ndata: {}\n\n");
        }
      }
      if ((ready[i].events & EPOLLOUT) && !peer.unsent.empty()) {
        const ssize_t n = ::send(fd, peer.unsent.data(), peer.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) peer.unsent.erase(0, std::size_t(n));
        if (peer.unsent.empty()) {
          std::string().swap(peer.unsent);
          epoll_event in{EPOLLIN, {.fd = fd}};
          epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &in);
        }
      }
    }
    if (Clock::now() < nextRing) continue;
    nextRing += std::chrono::milliseconds(200);
    if (!shared.ringing.load()) continue;
    // The ring's frames with this server's ids, and the event's time now.
    std::string batch;
    for (const std::string& frame : ring.frames) {
      std::string text = "id: " + std::to_string(nextId++) + "\n" + frame;
      if (const auto at = text.find("\"at_us\":"); at != std::string::npos) {
        const auto end = text.find_first_not_of("0123456789", at + 8);
        text.replace(at + 8, end - at - 8, std::to_string(NowUs()));
      }
      batch += text;
    }
    for (auto& [fd, peer] : peers)
      if (peer.streaming) send(fd, peer, batch);
    shared.lastId.store(nextId - 1);
  }
}

struct StreamFigures {
  std::size_t complete = 0;  // clients that got every id in order up to the last
  std::int64_t lastId = 0;
  std::size_t rings = 0;     // rings during the measured time
  Percentiles latency;
  double cpuPerClientRing = 0;  // µs of the server's CPU
  double idleBytesPerClient = 0;
  long rssBefore = 0, rssIdle = 0, rssPeak = 0;  // KB
  RingFrames ring;           // one ring's frames as a client got them
};

// CLIENTS clients of the server's stream on `port`, read by kReaders threads
// (one thread alone would be slower than the servers it measures);
// `startRinging` begins the rings once every client is connected and the idle
// memory measured, and `lastIdOf` says the server's last frame id.
constexpr int kReaders = 4;

StreamFigures DriveStream(pid_t server, unsigned short port, int clients, int seconds,
                          const std::function<void()>& startRinging, const std::function<std::int64_t()>& lastIdOf) {
  StreamFigures figures;
  figures.rssBefore = StatusKb(server, "VmRSS");
  asio::io_context io(kReaders);
  std::vector<std::unique_ptr<StreamClient>> all;
  std::mutex latencyMutex;
  std::vector<double> latencies;
  std::atomic<bool> measuring{false};
  std::atomic<std::size_t> rings{0}, eventsSeen{0};  // as client 0 sees them
  std::vector<std::string> ringSoFar;  // client 0's frames since its last ring
  RingFrames lastRing;
  const std::string request =
      "GET /api/v1/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::function<void(StreamClient&)> read = [&](StreamClient& client) {
    client.socket.async_read_some(asio::buffer(client.buffer), [&, c = &client](boost::system::error_code ec, std::size_t n) {
      if (ec) {
        c->ended = true;
        return;
      }
      const double now = NowMsFine();
      c->pending.append(c->buffer.data(), n);
      std::size_t end;
      while ((end = c->pending.find("\n\n")) != std::string::npos) {
        const std::string frame = c->pending.substr(0, end + 2);
        c->pending.erase(0, end + 2);
        ++c->frames;
        if (frame.rfind("id: ", 0) != 0) continue;
        const std::int64_t id = std::atoll(frame.c_str() + 4);
        if (c->lastId != 0 && id != c->lastId + 1) ++c->gaps;
        if (c->firstId == 0) c->firstId = id;
        c->lastId = id;
        const bool isRing = frame.find("\nevent: event\n") != std::string::npos &&
                            frame.find("\"event\":\"ring\"") != std::string::npos;
        if (c == all.front().get()) {
          if (isRing) {
            ++eventsSeen;
            if (!ringSoFar.empty() && measuring) lastRing.frames = ringSoFar;
            ringSoFar.clear();
            if (measuring) ++rings;
          }
          ringSoFar.push_back(frame.substr(frame.find('\n') + 1));
        }
        if (!measuring || !isRing) continue;
        const auto at = frame.find("\"at_us\":");
        if (at == std::string::npos) continue;
        std::lock_guard lock(latencyMutex);
        latencies.push_back(now - std::atoll(frame.c_str() + at + 8) / 1000.0);
      }
      read(*c);
    });
  };
  for (int i = 0; i < clients; ++i) {
    auto client = std::make_unique<StreamClient>(io);
    client->socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(client->socket, asio::buffer(request));
    all.push_back(std::move(client));
  }
  for (auto& client : all) read(*client);
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) readers.emplace_back([&io] { io.run(); });
  const auto waitFor = [](const std::function<bool()>& done, std::chrono::seconds bound) {
    for (const auto start = Clock::now(); !done() && Clock::now() - start < bound;)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  // Every client has its snapshot: the idle cost of a client.
  waitFor([&] { return std::all_of(all.begin(), all.end(), [](const auto& c) { return c->frames >= 2 || c->ended; }); },
          std::chrono::seconds(60));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  figures.rssIdle = StatusKb(server, "VmRSS");
  figures.idleBytesPerClient = double(figures.rssIdle - figures.rssBefore) * 1024.0 / clients;
  startRinging();
  waitFor([&] { return eventsSeen > 0; }, std::chrono::seconds(300));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  measuring = true;
  const double cpuStart = CpuSeconds(server);
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    figures.rssPeak = std::max(figures.rssPeak, StatusKb(server, "VmRSS"));
  }
  const double cpu = CpuSeconds(server) - cpuStart;
  measuring = false;
  figures.lastId = lastIdOf();
  waitFor([&] {
    return std::all_of(all.begin(), all.end(), [&](const auto& c) { return c->ended || c->lastId >= figures.lastId; });
  }, std::chrono::seconds(30));
  io.stop();
  for (auto& reader : readers) reader.join();
  for (const auto& client : all)
    if (client->firstId != 0 && client->gaps == 0 && client->lastId >= figures.lastId && !client->ended)
      ++figures.complete;
  figures.latency = Of(latencies);
  figures.rings = rings;
  figures.ring = lastRing;
  if (figures.rings > 0) figures.cpuPerClientRing = cpu * 1e6 / double(clients) / double(figures.rings);
  return figures;
}

void PrintStream(const char* who, int clients, const StreamFigures& f) {
  std::printf("stream %s: %d clients, %zu of them got every frame id in order up to the last (%lld); %zu rings "
              "measured\n",
              who, clients, f.complete, static_cast<long long>(f.lastId), f.rings);
  std::printf("stream %s: ring to client: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", who, f.latency.p50,
              f.latency.p99, f.latency.max);
  std::printf("stream %s: CPU %.2f us per client per ring; memory %.1f MB before the clients, %.1f MB with them "
              "idle (%.0f bytes a client), peak %.1f MB\n",
              who, f.cpuPerClientRing, f.rssBefore / 1024.0, f.rssIdle / 1024.0, f.idleBytesPerClient,
              f.rssPeak / 1024.0);
}

int StreamBench(const std::string& cli, int clients, int seconds, bool slowWebhook) {
  // Each client is a descriptor here, and one in the server.
  RaiseFileLimit(rlim_t(clients) * 2 + 1024);
  auto* shared = static_cast<FloorShared*>(
      mmap(nullptr, sizeof(FloorShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (shared) FloorShared;
  std::fflush(stdout);
  const pid_t floor = fork();
  if (floor == 0) RunFloor(*shared);
  const auto folder = std::filesystem::temp_directory_path() / ("kestrune-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string scenario = (folder / "ticker.txt").string();
  const std::string config = (folder / "kestrune.toml").string();
  {
    std::ofstream out(scenario);
    out << "plug office usb-office-box\n";
    // The rings begin once every client is in and measured idle.
    out << "wait " << 10 + clients / 500 << "s\n";
    for (int n = 0; n < (seconds + 120) * 5; ++n) out << "ring office 3 " << n % 200 + 1 << "\nwait 200ms\n";
    std::ofstream(config) << "max_connections = " << clients + 64 << "\n";
  }
  std::optional<kestrune::bench::LoopbackReceiver> receiver;
  if (slowWebhook) {
    receiver.emplace(std::chrono::seconds(2));
    std::ofstream(config, std::ios::app) << "[[webhook]]\nname = \"slow\"\nurl = \"http://127.0.0.1:"
                                         << receiver->Port() << "/\"\ntimeout = 10\n";
  }
  const Service service = Start(cli, (folder / "calls.db").string(), scenario, false, {"--config", config});
  const StreamFigures served = DriveStream(
      service.pid, service.port, clients, seconds, [] {},
      [&] {
        const std::string health = Get(service.port, "/healthz");
        const auto lastAt = health.find("\"last_id\":");
        return lastAt == std::string::npos ? std::int64_t(0) : std::atoll(health.c_str() + lastAt + 10);
      });
  Stop(service);
  PrintStream("service", clients, served);
  if (receiver) std::printf("stream service: its slow webhook's receiver answered %ld requests\n", receiver->Requests());

  // The floor, on the same load, with the frames the service sent.
  for (std::size_t i = 0; i < served.ring.frames.size() && i < shared->frames.size(); ++i)
    std::snprintf(shared->frames[i].data(), shared->frames[i].size(), "%s", served.ring.frames[i].c_str());
  shared->haveFrames.store(true);
  while (shared->port.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (served.ring.frames.empty() || shared->port.load() < 0) {
    std::fprintf(stderr, "service_bench: no floor (no ring captured, or no socket)\n");
    kill(floor, SIGKILL);
    return 1;
  }
  const StreamFigures floored = DriveStream(
      floor, static_cast<unsigned short>(shared->port.load()), clients, seconds, [&] { shared->ringing.store(true); },
      [&] { return shared->lastId.load(); });
  kill(floor, SIGKILL);
  waitpid(floor, nullptr, 0);
  PrintStream("floor", clients, floored);
  if (floored.cpuPerClientRing > 0)
    std::printf("stream: the service's CPU per client per ring is %.2fx the floor's; idle memory %.0f bytes a "
                "client beyond the floor's\n",
                served.cpuPerClientRing / floored.cpuPerClientRing,
                served.idleBytesPerClient - floored.idleBytesPerClient);
  std::filesystem::remove_all(folder);
  std::size_t shortfall = 0;
  for (const auto* f : {&served, &floored})
    if (f->lastId == 0 || f->complete != std::size_t(clients)) shortfall += std::size_t(clients) - f->complete + 1;
  if (shortfall > 0) {
    std::fprintf(stderr, "service_bench: %zu of %d service clients and %zu of %d floor clients missed frames or "
                         "fell behind\n",
                 std::size_t(clients) - served.complete, clients, std::size_t(clients) - floored.complete, clients);
    return 1;
  }
  return 0;
}

// ------------------------------------------------------------------ calls

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "service_bench: %s\n", error);
    std::exit(1);
  }
}

void FillLog(const std::string& path, long calls) {
  { kestrune::calls::CallLog log(path); }  // the log's own schema
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db, "PRAGMA synchronous=OFF");
  const std::int64_t start = NowMs() - calls * 60000LL;  // a call a minute, up to now
  // One call a minute with a varied number, line, result; ids as UUID-shaped,
  // time-ordered text.
  Exec(db, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(calls) +
               ") INSERT INTO calls SELECT "
               "printf('%08x-0000-7000-8000-%012x', i / 65536, i), 'usb-office-box', 1, 1 + i % 4, "
               "CASE WHEN i % 7 = 0 THEN 'out' ELSE 'in' END, "
               "printf('0912%07d', (i * 7919) % 5000), printf('0912%07d', (i * 7919) % 5000), 'Caller', "
               "'', 'valid', '', 0, 0, " + std::to_string(start) + " + i * 60000, NULL, " +
               std::to_string(start) + " + i * 60000 + 30000, 3, "
               "CASE i % 3 WHEN 0 THEN 'missed' WHEN 1 THEN 'answered' ELSE 'outgoing' END, 20, '', 4, i, 0 "
               "FROM n; COMMIT;");
  sqlite3_close(db);
}

int CallsBench(const std::string& cli, long calls, int requests) {
  const auto folder = std::filesystem::temp_directory_path() / ("kestrune-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string db = (folder / "calls.db").string();
  const auto fillStart = Clock::now();
  FillLog(db, calls);
  std::printf("calls: %ld calls written in %.1f s\n", calls,
              std::chrono::duration<double>(Clock::now() - fillStart).count());
  const Service service = Start(cli, db, "", false);

  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), service.port));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port) + "\r\n";
  std::string answer;
  std::string status;  // of the last answer
  auto get = [&](const std::string& target) {
    const std::string request = "GET " + target + " HTTP/1.1\r\n" + host + "\r\n";
    asio::write(socket, asio::buffer(request));
    answer.clear();
    const std::size_t head = asio::read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n");
    status = answer.substr(0, answer.find("\r\n"));
    const auto lengthAt = answer.find("Content-Length: ");
    const std::size_t length =
        lengthAt == std::string::npos ? 0 : std::strtoul(answer.c_str() + lengthAt + 16, nullptr, 10);
    if (answer.size() < head + length)
      asio::read(socket, asio::dynamic_buffer(answer), asio::transfer_exactly(head + length - answer.size()));
    return answer.substr(head, length);
  };
  // A cursor deep in the log, for a late page.
  std::string cursor;
  {
    const std::string body = get("/api/v1/calls?limit=1000&since=" + std::string("2000-01-01"));
    const auto at = body.find("\"next_cursor\":\"");
    cursor = body.substr(at + 15, body.find('"', at + 15) - at - 15);
  }
  const std::int64_t cursorAt = std::atoll(cursor.c_str());
  const auto dayStart = *kestrune::calls::ParseUtc("2026-06-01"), dayEnd = *kestrune::calls::ParseUtc("2026-06-02");
  using Calls = nlohmann::json;
  // Each shape, with what its answer must hold: a full page (unless it is the
  // last) of calls that each fit the shape.
  struct Shape {
    std::string name, target;
    std::size_t count;
    std::function<bool(const nlohmann::json&)> fits;
  };
  const std::vector<Shape> shapes = {
      {"newest 100", "/api/v1/calls", 100, [](const Calls&) { return true; }},
      {"line 3", "/api/v1/calls?line=3", 100, [](const Calls& c) { return c["line"] == 3; }},
      {"missed, 1000", "/api/v1/calls?result=missed&limit=1000", 1000,
       [](const Calls& c) { return c["result"] == "missed"; }},
      {"one number", "/api/v1/calls?number=09120001234", 100,
       [](const Calls& c) { return c["number"] == "09120001234"; }},
      {"a past day", "/api/v1/calls?since=" + std::string("2026-06-01") + "&until=2026-06-02", 100,
       [&](const Calls& c) {
         const auto at = kestrune::calls::ParseUtc(c["started_at"].get<std::string>());
         return at && *at >= dayStart && *at < dayEnd;
       }},
      {"next page", "/api/v1/calls?cursor=" + cursor, 100, [&](const Calls& c) {
         const auto at = kestrune::calls::ParseUtc(c["started_at"].get<std::string>());
         return at && *at <= cursorAt;
       }},
  };
  // Newest first, as many as the shape asks for, each as the shape says.
  const auto wrong = [&](const Shape& shape, const std::string& body) -> std::string {
    if (status != "HTTP/1.1 200 OK") return "status " + status;
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object() || !json["calls"].is_array()) return "no calls in the answer";
    const auto& list = json["calls"];
    // A page is full unless no more calls match.
    if (list.size() > shape.count || (list.size() < shape.count && !json["next_cursor"].is_null()))
      return std::to_string(list.size()) + " calls, not " + std::to_string(shape.count);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!shape.fits(list[i])) return "call " + list[i].dump() + " does not fit";
      if (i > 0 && list[i]["started_at"].get<std::string>() > list[i - 1]["started_at"].get<std::string>())
        return "not newest first";
    }
    return "";
  };
  std::mt19937 random(7);
  std::vector<std::vector<double>> times(shapes.size());
  std::vector<double> all;
  for (int i = 0; i < requests; ++i) {
    const std::size_t shape = random() % shapes.size();
    const auto start = Clock::now();
    const std::string body = get(shapes[shape].target);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (const std::string fault = wrong(shapes[shape], body); !fault.empty()) {
      std::fprintf(stderr, "service_bench: %s: %s\n", shapes[shape].name.c_str(), fault.c_str());
      Stop(service);
      std::filesystem::remove_all(folder);
      return 1;
    }
    times[shape].push_back(ms);
    all.push_back(ms);
  }
  const long rss = StatusKb(service.pid, "VmHWM");
  Stop(service);
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const Percentiles p = Of(times[s]);
    std::printf("calls: %-13s p50 %7.2f ms  p99 %7.2f ms  (%zu requests)\n", shapes[s].name.c_str(), p.p50,
                p.p99, p.count);
  }
  const Percentiles p = Of(all);
  std::printf("calls: all shapes    p50 %7.2f ms  p99 %7.2f ms  max %.2f ms; service peak memory %.1f MB\n",
              p.p50, p.p99, p.max, rss / 1024.0);
  std::filesystem::remove_all(folder);
  return 0;
}

// ------------------------------------------------------------------ handshakes

// What a TLS client sends first: a ClientHello, made once by OpenSSL into
// memory and then written raw by every half-open connection.
std::string ClientHello() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_connect(ssl);  // wants the server's answer; the hello is in `out`
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string hello(data, size > 0 ? static_cast<std::size_t>(size) : 0);
  SSL_free(ssl);
  SSL_CTX_free(context);
  return hello;
}

long OpenFiles(pid_t pid) {
  std::error_code ec;
  long count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++count;
  return count;
}

// Polls until done() or the deadline; whether done() came.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  for (const auto start = Clock::now(); Clock::now() - start < limit;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

struct Held {
  std::vector<int> fds;
  ~Held() { Close(); }
  void Close() {
    for (int fd : fds) close(fd);
    fds.clear();
  }
};

// Every connection that has had the server's TLS answer (a handshake record),
// and how many of those the server has closed since.
std::pair<std::size_t, std::size_t> Answered(const Held& held) {
  std::vector<pollfd> polled;
  for (int fd : held.fds) polled.push_back({fd, POLLIN | POLLRDHUP, 0});
  poll(polled.data(), polled.size(), 0);
  std::size_t answered = 0, closed = 0;
  for (const auto& p : polled) {
    unsigned char first = 0;
    if ((p.revents & POLLIN) && recv(p.fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) == 1 && first == 0x16) {
      ++answered;
      if (p.revents & POLLRDHUP) ++closed;
    }
  }
  return {answered, closed};
}

// CONNECTIONS connections that send `first` (nothing when empty) and hold on;
// the service's memory with them and after they closed. Fails (0) when the
// service did not take them all, or when a TLS service did not answer every
// ClientHello.
bool HoldConnections(const Service& service, std::size_t connections, const std::string& what,
                     const std::string& first, bool answerExpected) {
  const long filesBefore = OpenFiles(service.pid), rssBefore = StatusKb(service.pid, "VmRSS");
  Held held;
  const auto address = tcp::endpoint(asio::ip::make_address("127.0.0.1"), service.port);
  for (std::size_t i = 0; i < connections; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, address.data(), address.size()) != 0) {
      std::fprintf(stderr, "service_bench: connection %zu: %s\n", i, std::strerror(errno));
      if (fd >= 0) close(fd);
      return false;
    }
    if (!first.empty() && write(fd, first.data(), first.size()) != static_cast<ssize_t>(first.size())) {
      std::fprintf(stderr, "service_bench: connection %zu: write failed\n", i);
      close(fd);
      return false;
    }
    held.fds.push_back(fd);
  }
  std::size_t answered = 0, closed = 0;
  bool taken;
  if (answerExpected) {
    taken = WaitFor([&] { return Answered(held).first == connections; }, std::chrono::seconds(30));
    std::tie(answered, closed) = Answered(held);
  } else {
    taken = WaitFor([&] { return OpenFiles(service.pid) >= filesBefore + static_cast<long>(connections); },
                    std::chrono::seconds(30));
  }
  const long rssWith = StatusKb(service.pid, "VmRSS");
  held.Close();
  const bool gone = WaitFor([&] { return OpenFiles(service.pid) <= filesBefore; }, std::chrono::seconds(30));
  // What is given back may come a few seconds after the last connection ends.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const long rssAfter = StatusKb(service.pid, "VmRSS");
  std::printf("handshakes: %-34s %.1f MB before, %.1f MB with them (%+.1f KB each), %.1f MB once closed",
              what.c_str(), rssBefore / 1024.0, rssWith / 1024.0,
              static_cast<double>(rssWith - rssBefore) / static_cast<double>(connections), rssAfter / 1024.0);
  if (answerExpected) std::printf("; %zu answered, %zu of them closed by the service", answered, closed);
  std::printf("\n");
  if (!taken) std::fprintf(stderr, "service_bench: %s: the service did not take every connection\n", what.c_str());
  if (!gone) std::fprintf(stderr, "service_bench: %s: the service held connections after they closed\n", what.c_str());
  return taken && gone;
}

// CONNECTIONS that finish their handshakes and then send nothing: each holds
// its TLS stream until the request time-out or its eviction.
bool HoldFinishedHandshakes(const Service& service, std::size_t connections) {
  const long filesBefore = OpenFiles(service.pid), rssBefore = StatusKb(service.pid, "VmRSS");
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  std::vector<std::unique_ptr<asio::ssl::stream<tcp::socket>>> held;
  const auto started = Clock::now();
  try {
    for (std::size_t i = 0; i < connections; ++i) {
      held.push_back(std::make_unique<asio::ssl::stream<tcp::socket>>(io, context));
      held.back()->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), service.port));
      held.back()->handshake(asio::ssl::stream_base::client);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "service_bench: handshake %zu: %s\n", held.size(), error.what());
    return false;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const long rssWith = StatusKb(service.pid, "VmRSS");
  const long open = OpenFiles(service.pid) - filesBefore;
  held.clear();
  const bool gone = WaitFor([&] { return OpenFiles(service.pid) <= filesBefore; }, std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const long rssAfter = StatusKb(service.pid, "VmRSS");
  std::printf("handshakes: TLS, %zu finished, then nothing: %.1f MB before, %.1f MB with them (%+.1f KB each), "
              "%.1f MB once closed; %ld open at the end (%.1f s of handshakes)\n",
              connections, rssBefore / 1024.0, rssWith / 1024.0,
              static_cast<double>(rssWith - rssBefore) / static_cast<double>(connections), rssAfter / 1024.0, open,
              seconds);
  if (!gone) std::fprintf(stderr, "service_bench: finished handshakes: the service held connections after they closed\n");
  return gone;
}

int HandshakesBench(const std::string& cli, std::size_t connections) {
  const auto folder = std::filesystem::temp_directory_path() / ("kestrune-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string cert = (folder / "cert.pem").string(), key = (folder / "key.pem").string();
  const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                           "-subj /CN=bench -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "service_bench: openssl could not make a certificate\n");
    return 1;
  }
  const std::string config = (folder / "serve.toml").string();
  std::ofstream(config) << "tls_cert = \"" << cert << "\"\ntls_key = \"" << key << "\"\n";
  bool ok = true;
  for (const bool tls : {true, false}) {
    const std::string db = (folder / (tls ? "tls.db" : "plain.db")).string();
    const Service service =
        Start(cli, db, "", false, tls ? std::vector<std::string>{"--config", config} : std::vector<std::string>{}, tls);
    const std::string scheme = tls ? "TLS" : "plain HTTP";
    const std::string count = std::to_string(connections);
    ok = HoldConnections(service, connections, scheme + ", " + count + " sending nothing:", "", false) && ok;
    if (tls)
      ok = HoldConnections(service, connections, scheme + ", " + count + " ClientHellos:", ClientHello(), true) &&
           HoldFinishedHandshakes(service, connections) && ok;
    else
      ok = HoldConnections(service, connections, scheme + ", " + count + " half requests:",
                           "GET /api/v1/calls HTTP/1.1\r\nHost: 127.0", false) && ok;
    const bool serves = Get(service.port, "/healthz", tls).rfind("HTTP/1.1 200", 0) == 0;
    if (!serves) std::fprintf(stderr, "service_bench: %s: no answer after the connections\n", scheme.c_str());
    ok = ok && serves;
    Stop(service);
  }
  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: service_bench stream KESTRUNE [CLIENTS] [SECONDS] [slow-webhook]\n"
                         "       service_bench calls KESTRUNE [CALLS] [REQUESTS]\n"
                         "       service_bench handshakes KESTRUNE [CONNECTIONS]\n");
    return 2;
  }
  const std::string mode = argv[1], cli = argv[2];
  if (mode == "stream")
    return StreamBench(cli, argc > 3 ? std::atoi(argv[3]) : 1000, argc > 4 ? std::atoi(argv[4]) : 30,
                       argc > 5 && std::string(argv[5]) == "slow-webhook");
  if (mode == "calls") return CallsBench(cli, argc > 3 ? std::atol(argv[3]) : 1000000, argc > 4 ? std::atoi(argv[4]) : 3000);
  if (mode == "handshakes") return HandshakesBench(cli, argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 4000);
  return 2;
}
