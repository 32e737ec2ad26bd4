// SPDX-License-Identifier: Apache-2.0
// What knowing the caller costs each request (AccessPolicy::Identify, the
// only step a request takes that it did not before accounts): the token
// file's token as before, an API token and a session looked up in the call
// log's file with 100 accounts and 100 tokens, and loopback with no
// accounts. Then a sign-in's Argon2id, for an unknown name and for a wrong
// password: the two should cost the same.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "calls/CallLog.h"
#include "service/http/AccessPolicy.h"

namespace kestrune::service {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
constexpr const char* kTokenFile =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Also written out in the sign-in body that Office sends, so change both together or no session is
// made.
constexpr const char* kPassword = "correct horse battery";

// A call log in a folder of its own, with the account store and access policy over it, and one
// working credential of each kind. The process ID in the folder's name keeps benchmarks running
// side by side apart.
struct Office {
  fs::path folder =
      fs::temp_directory_path() / ("kestrune-access-bench-" + std::to_string(::getpid()));
  std::unique_ptr<calls::CallLog> log;
  std::shared_ptr<accounts::AccountStore> store;
  std::unique_ptr<AccessPolicy> access;
  std::string token, cookie;

  explicit Office(bool withAccounts) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    log = std::make_unique<calls::CallLog>((folder / "calls.db").string());
    store = std::make_shared<accounts::AccountStore>(log->Path());
    AccessSettings settings;
    settings.tokenFileToken = kTokenFile;
    settings.openLoopback = true;
    access = std::make_unique<AccessPolicy>(store, settings);
    // Leaves token and cookie empty and the log without users, for the loopback case.
    if (!withAccounts) return;
    for (int i = 0; i < 100; ++i) {
      if (i < 3) store->AddUser("user" + std::to_string(i), accounts::Role::kOperator, kPassword);
      // Overwritten on each pass, so the one kept is the last, program99's.
      token =
          store->CreateToken("program" + std::to_string(i), accounts::Role::kViewer, std::nullopt);
    }
    Request signIn(http::verb::post, "/api/v1/session", 11);
    signIn.set(http::field::content_type, "application/json");
    signIn.body() = R"({"user": "user1", "password": "correct horse battery"})";
    Caller from;
    from.address = "127.0.0.1";
    const Response answer = access->SessionRequest(signIn, from);
    // The header holds the cookie's pair and then its attributes. A client sends back only the
    // pair, so the text is cut at the first semicolon: "a=b; Path=/" gives "a=b".
    const std::string set(answer[http::field::set_cookie]);
    cookie = set.substr(0, set.find(';'));
  }
  // The policy and the store go before the log whose file they use, and the folder goes once all
  // three are closed.
  ~Office() {
    access.reset();
    store.reset();
    log.reset();
    fs::remove_all(folder);
  }
};

// The value is a callable because the token and cookie exist only after the Office is built, which
// happens before the timed loop.
void Identify(benchmark::State& state, bool withAccounts, const std::string& field, auto value) {
  Office office(withAccounts);
  http::request_header<> header;
  header.method(http::verb::get);
  header.target("/api/v1/calls");
  if (!field.empty()) header.set(field, value(office));
  const auto peer = boost::asio::ip::make_address("127.0.0.1");
  for (auto _ : state) {
    const Caller caller = office.access->Identify(header, peer);
    // Without a role the credential was refused, and the time would be that of a refusal.
    if (!caller.role) state.SkipWithError("no role");
    benchmark::DoNotOptimize(caller);
  }
}

void BM_TokenFile(benchmark::State& state) {
  Identify(state, true, "Authorization",
           [](const Office&) { return std::string("Bearer ") + kTokenFile; });
}
void BM_ApiToken(benchmark::State& state) {
  Identify(state, true, "Authorization", [](const Office& o) { return "Bearer " + o.token; });
}
void BM_Session(benchmark::State& state) {
  // Another cookie comes first, so finding the session includes passing over one that does not
  // matter.
  Identify(state, true, "Cookie", [](const Office& o) { return "lang=fa; " + o.cookie; });
}
void BM_LoopbackWithoutAccounts(benchmark::State& state) {
  Identify(state, false, "", [](const Office&) { return std::string(); });
}

// Asks the store directly, so no HTTP handling is in the time.
void SignIn(benchmark::State& state, const char* user, const char* password) {
  Office office(true);
  for (auto _ : state) benchmark::DoNotOptimize(office.store->SignIn(user, password));
}
void BM_SignInUnknownName(benchmark::State& state) { SignIn(state, "nobody", kPassword); }
void BM_SignInWrongPassword(benchmark::State& state) {
  SignIn(state, "user1", "not the password at all");
}

BENCHMARK(BM_TokenFile);
BENCHMARK(BM_ApiToken);
BENCHMARK(BM_Session);
BENCHMARK(BM_LoopbackWithoutAccounts);
// The fixed count gives both cases the same twenty attempts, each on a fresh Office.
BENCHMARK(BM_SignInUnknownName)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SignInWrongPassword)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace kestrune::service
