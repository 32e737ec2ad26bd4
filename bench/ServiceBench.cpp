// SPDX-License-Identifier: Apache-2.0
// Whole-process figures for `kestrune serve`: it runs the real binary and
// measures from outside, over loopback.
//
//   service_bench stream KESTRUNE [CLIENTS] [SECONDS]
//     CLIENTS Server-Sent Events clients on one thread while a virtual box
//     rings five times a second; latency from the service taking the box's
//     event (its "at_ms") to each client having the frame, read to the
//     microsecond (at_ms is the service's whole millisecond, so each figure
//     is up to 1 ms above the true one); the service's
//     resident memory with every client connected. Each client must get every
//     frame id, in order and without a gap, from its first to the service's
//     last; the run fails otherwise.
//   service_bench calls KESTRUNE [CALLS] [REQUESTS]
//     a call log of CALLS calls (bulk-written into the log's own schema), then
//     REQUESTS of /api/v1/calls of several shapes on a keep-alive connection;
//     every answer must be 200 with the calls its shape asks for, or the run
//     fails.
//
// The service takes the library's load guard named by KESTRUNE_LOAD_GUARD
// when the caller sets it (one per build tree), else "kestrune-service-bench".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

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

Service Start(const std::string& cli, const std::string& db, const std::string& scenario, bool demo) {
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
    argv.push_back(nullptr);
    execv(cli.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  // Ready once /healthz answers.
  for (int i = 0; i < 200; ++i) {
    try {
      asio::io_context io;
      tcp::socket socket(io);
      socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), service.port));
      const std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port) +
                                  "\r\nConnection: close\r\n\r\n";
      asio::write(socket, asio::buffer(request));
      std::string answer;
      boost::system::error_code ec;
      asio::read(socket, asio::dynamic_buffer(answer), ec);
      if (answer.rfind("HTTP/1.1 200", 0) == 0) return service;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "service_bench: the service did not start\n");
  std::exit(1);
}

// One request on a connection of its own; the whole answer, head and body.
std::string Get(unsigned short port, const std::string& target) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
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
  std::size_t frames = 0;
  std::int64_t firstId = 0, lastId = 0;  // of the frames with ids it got
  std::size_t gaps = 0;                  // ids that were not one above the one before
  bool ended = false;                    // the service closed it
};

int StreamBench(const std::string& cli, int clients, int seconds) {
  const auto folder = std::filesystem::temp_directory_path() / ("kestrune-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string scenario = (folder / "ticker.txt").string();
  {
    std::ofstream out(scenario);
    out << "plug office usb-office-box\nwait 1s\n";
    for (int n = 0; n < (seconds + 30) * 5; ++n) out << "ring office 3 " << n % 200 + 1 << "\nwait 200ms\n";
  }
  const Service service = Start(cli, (folder / "calls.db").string(), scenario, false);
  const long rssBefore = StatusKb(service.pid, "VmRSS");

  asio::io_context io;
  std::vector<std::unique_ptr<StreamClient>> all;
  std::vector<double> latencies;
  bool measuring = false;
  const std::string request = "GET /api/v1/stream HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(service.port) + "\r\n\r\n";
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
        const std::string frame = c->pending.substr(0, end);
        c->pending.erase(0, end + 2);
        ++c->frames;
        if (frame.rfind("id: ", 0) == 0) {
          const std::int64_t id = std::atoll(frame.c_str() + 4);
          if (c->lastId != 0 && id != c->lastId + 1) ++c->gaps;
          if (c->firstId == 0) c->firstId = id;
          c->lastId = id;
        }
        if (!measuring || frame.find("event: event\n") == std::string::npos) continue;
        const auto at = frame.find("\"at_ms\":");
        if (at != std::string::npos) latencies.push_back(now - std::atoll(frame.c_str() + at + 8));
      }
      read(*c);
    });
  };
  for (int i = 0; i < clients; ++i) {
    auto client = std::make_unique<StreamClient>(io);
    client->socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), service.port));
    asio::write(client->socket, asio::buffer(request));
    read(*client);
    all.push_back(std::move(client));
  }
  // Everyone connected: measure for the given time.
  io.run_for(std::chrono::seconds(2));
  measuring = true;
  const auto start = Clock::now();
  long rssPeak = 0;
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    io.run_for(std::chrono::milliseconds(500));
    rssPeak = std::max(rssPeak, StatusKb(service.pid, "VmRSS"));
  }
  measuring = false;
  const long rssWith = StatusKb(service.pid, "VmRSS");
  // The service's last id now; every client must reach it, gap-free.
  const std::string health = Get(service.port, "/healthz");
  const auto lastAt = health.find("\"last_id\":");
  const std::int64_t lastId = lastAt == std::string::npos ? 0 : std::atoll(health.c_str() + lastAt + 10);
  const auto reached = [&] {
    return std::all_of(all.begin(), all.end(), [&](const auto& c) { return c->ended || c->lastId >= lastId; });
  };
  for (const auto catchUp = Clock::now(); !reached() && Clock::now() - catchUp < std::chrono::seconds(30);)
    io.run_for(std::chrono::milliseconds(100));
  Stop(service);
  const Percentiles p = Of(latencies);
  std::size_t frames = 0, complete = 0;
  for (const auto& client : all) {
    frames += client->frames;
    if (client->firstId != 0 && client->gaps == 0 && client->lastId >= lastId && !client->ended) ++complete;
  }
  std::printf("stream: %d clients, %zu of them got every frame id in order up to the last (%lld); "
              "%zu frames, %zu of them events, in %d s\n",
              clients, complete, static_cast<long long>(lastId), frames, p.count, seconds);
  std::printf("stream: box event to client: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", p.p50, p.p99, p.max);
  std::printf("stream: service memory: %.1f MB before the clients, %.1f MB with them, peak %.1f MB\n",
              rssBefore / 1024.0, rssWith / 1024.0, rssPeak / 1024.0);
  std::filesystem::remove_all(folder);
  if (lastId == 0 || complete != all.size()) {
    std::fprintf(stderr, "service_bench: %zu of %d clients missed frames or fell behind\n", all.size() - complete,
                 clients);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: service_bench stream KESTRUNE [CLIENTS] [SECONDS]\n"
                         "       service_bench calls KESTRUNE [CALLS] [REQUESTS]\n");
    return 2;
  }
  const std::string mode = argv[1], cli = argv[2];
  if (mode == "stream") return StreamBench(cli, argc > 3 ? std::atoi(argv[3]) : 1000, argc > 4 ? std::atoi(argv[4]) : 30);
  if (mode == "calls") return CallsBench(cli, argc > 3 ? std::atol(argv[3]) : 1000000, argc > 4 ? std::atoi(argv[4]) : 3000);
  return 2;
}
