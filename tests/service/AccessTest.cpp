// SPDX-License-Identifier: Apache-2.0
// Who may do what, through HTTP on real loopback sockets: every route of the
// table with every role, sign-in and sign-out, a stolen cookie, brute force,
// writes from another site with a session, the loopback rule, hostile names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AccountStore.h"
#include "service/ServiceCore.h"
#include "service/StreamHub.h"
#include "service/http/Api.h"
#include "service/http/HttpServer.h"

namespace kestrune::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using accounts::Role;

constexpr const char* kPassword = "correct horse battery";
constexpr const char* kTokenFile =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct Answer {
  int status = 0;
  http::response<http::string_body> response;
  std::string Header(http::field field) const { return std::string(response[field]); }
  std::string Code() const {
    const auto body = nlohmann::json::parse(response.body(), nullptr, false);
    return body.is_object() && body.contains("code") ? body["code"].get<std::string>() : "";
  }
};

class AccessTest : public ::testing::Test {
 protected:
  void Start(ServerSettings settings = {}) {
    folder_ =
        std::filesystem::temp_directory_path() / ("kestrune-access-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    log_ = std::make_unique<calls::CallLog>((folder_ / "calls.db").string());
    store_ = std::make_shared<accounts::AccountStore>(log_->Path());
    core_ = std::make_unique<ServiceCore>(*log_, CoreSettings{});
    hub_ = std::make_unique<StreamHub>(*log_, NowUtcMs(), StreamSettings{});
    api_ = std::make_unique<Api>(*log_, *core_, std::vector<const ServiceObserver*>{hub_.get()},
                                 nullptr, false, LineNames{}, store_.get());
    settings.listen = {"127.0.0.1", 0};
    settings.accounts = store_;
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
    store_.reset();
    log_.reset();
    std::filesystem::remove_all(folder_);
  }

  // A keep-alive connection from `from` (any loopback address).
  class Connection {
   public:
    Connection(unsigned short port, const std::string& from) : port_(port), socket_(io_) {
      socket_.open(asio::ip::tcp::v4());
      socket_.bind({asio::ip::make_address(from), 0});
      socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    }
    Answer Send(http::verb method, const std::string& target,
                const std::map<std::string, std::string>& headers, const std::string& body) {
      http::request<http::string_body> request(method, target, 11);
      request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
      for (const auto& [name, value] : headers) request.set(name, value);
      if (!body.empty() || method == http::verb::post || method == http::verb::put) {
        request.body() = body;
        request.prepare_payload();
      }
      http::write(socket_, request);
      Answer answer;
      http::response_parser<http::string_body> parser;
      parser.skip(method == http::verb::head);
      http::read_header(socket_, buffer_, parser);
      // A stream's answer never ends: its status line is what counts.
      if (!parser.get()[http::field::content_type].starts_with("text/event-stream"))
        http::read(socket_, buffer_, parser);
      answer.response = parser.release();
      answer.status = answer.response.result_int();
      return answer;
    }

   private:
    unsigned short port_;
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    beast::flat_buffer buffer_;
  };

  // One request on a connection of its own.
  Answer Send(http::verb method, const std::string& target,
              std::map<std::string, std::string> headers = {}, const std::string& body = "",
              const std::string& from = "127.0.0.1") const {
    return Connection(port_, from).Send(method, target, headers, body);
  }

  Answer SignIn(const std::string& user, const std::string& password,
                const std::string& from = "127.0.0.1",
                std::map<std::string, std::string> headers = {}) const {
    headers["Content-Type"] = "application/json";
    return Send(http::verb::post, "/api/v1/session", headers,
                nlohmann::json{{"user", user}, {"password", password}}.dump(), from);
  }

  // "kestrune_session=..." from a sign-in's Set-Cookie.
  static std::string CookieOf(const Answer& answer) {
    const std::string set = answer.Header(http::field::set_cookie);
    return set.substr(0, set.find(';'));
  }

  std::map<std::string, std::string> Bearer(const std::string& token) const {
    return {{"Authorization", "Bearer " + token}};
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io_)};
  std::vector<std::thread> threads_;
  std::filesystem::path folder_;
  std::unique_ptr<calls::CallLog> log_;
  std::shared_ptr<accounts::AccountStore> store_;
  std::unique_ptr<ServiceCore> core_;
  std::unique_ptr<StreamHub> hub_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<HttpServer> server_;
  unsigned short port_ = 0;
};

// The methods of an Allow header.
std::vector<http::verb> MethodsOf(std::string_view allow) {
  std::vector<http::verb> methods;
  for (std::size_t at = 0; at < allow.size();) {
    const std::size_t end = std::min(allow.find(", ", at), allow.size());
    methods.push_back(http::string_to_verb(allow.substr(at, end - at)));
    at = end + 2;
  }
  return methods;
}

TEST_F(AccessTest, EveryRouteTakesExactlyTheRolesItsTableNames) {
  ServerSettings settings;
  settings.token = kTokenFile;
  Start(settings);
  store_->AddUser("owner", Role::kAdmin, kPassword);
  // A role's credentials: none, a token of each scope, and the token file's.
  const std::vector<std::pair<std::optional<Role>, std::map<std::string, std::string>>> callers = {
      {std::nullopt, {}},
      {std::nullopt, Bearer("kst_" + std::string(43, 'A'))},
      {Role::kViewer, Bearer(store_->CreateToken("crm", Role::kViewer, std::nullopt))},
      {Role::kOperator, Bearer(store_->CreateToken("desk", Role::kOperator, std::nullopt))},
      {Role::kAdmin, Bearer(store_->CreateToken("setup", Role::kAdmin, 30))},
      {Role::kAdmin, Bearer(kTokenFile)},
  };
  for (const Api::Route& route : Api::Routes()) {
    for (const http::verb method : MethodsOf(route.allow)) {
      const bool reads = method == http::verb::get || method == http::verb::head;
      const Role needs = reads ? route.reads : route.writes;
      std::string path(route.path);
      if (const auto id = path.find("{id}"); id != std::string::npos) path.replace(id, 4, "1");
      for (const auto& [role, credentials] : callers) {
        auto headers = credentials;
        headers["Content-Type"] =
            route.body == Api::Route::kFileBody ? "text/csv" : "application/json";
        const Answer answer =
            Send(method, path, headers, reads || method == http::verb::delete_ ? "" : "{}");
        SCOPED_TRACE(std::string(http::to_string(method)) + " " + path + " as " +
                     (role ? std::string(accounts::RoleName(*role)) : "nobody"));
        if (!role) {
          EXPECT_EQ(answer.status, 401);
          if (method != http::verb::head) {
            EXPECT_EQ(answer.Code(), "unauthorized");
          }
          EXPECT_EQ(answer.Header(http::field::www_authenticate), "Bearer");
        } else if (!accounts::Allows(*role, needs)) {
          EXPECT_EQ(answer.status, 403);
          if (method != http::verb::head) {
            EXPECT_EQ(answer.Code(), "forbidden");
          }
        } else {
          EXPECT_NE(answer.status, 401);
          EXPECT_NE(answer.status, 403);
        }
      }
    }
  }
  // The stream is a viewer's.
  EXPECT_EQ(Send(http::verb::get, "/api/v1/stream").status, 401);
  EXPECT_EQ(Send(http::verb::get, "/api/v1/stream", callers[2].second).status, 200);
  // The page's own files need no one.
  EXPECT_EQ(Send(http::verb::get, "/").status, 200);
}

TEST_F(AccessTest, ASignInGivesAFreshCookieThatDiesAtSignOut) {
  Start();
  store_->AddUser("owner", Role::kAdmin, kPassword);
  store_->AddUser("sara", Role::kOperator, kPassword);
  EXPECT_EQ(Send(http::verb::get, "/api/v1/openapi.json").status, 401);

  const Answer first = SignIn("sara", kPassword);
  ASSERT_EQ(first.status, 204);
  const std::string setCookie = first.Header(http::field::set_cookie);
  EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("; SameSite=Strict"), std::string::npos);
  EXPECT_EQ(setCookie.find("Secure"), std::string::npos);  // no TLS here
  const std::string cookie = CookieOf(first);
  ASSERT_TRUE(cookie.starts_with("kestrune_session="));
  EXPECT_EQ(
      Send(http::verb::get, "/api/v1/openapi.json", {{"Cookie", "lang=fa; " + cookie}}).status,
      200);
  // An operator's session writes and cannot read the audit.
  EXPECT_NE(Send(http::verb::delete_, "/api/v1/contacts/1", {{"Cookie", cookie}}).status, 403);
  EXPECT_EQ(Send(http::verb::get, "/api/v1/audit", {{"Cookie", cookie}}).status, 403);

  // A sign-in that brings an old cookie gets a new one, and the old ends.
  const Answer second = SignIn("sara", kPassword, "127.0.0.1", {{"Cookie", cookie}});
  ASSERT_EQ(second.status, 204);
  const std::string fresh = CookieOf(second);
  EXPECT_NE(fresh, cookie);
  EXPECT_EQ(Send(http::verb::get, "/api/v1/openapi.json", {{"Cookie", cookie}}).status, 401);

  const Answer out = Send(http::verb::delete_, "/api/v1/session", {{"Cookie", fresh}});
  EXPECT_EQ(out.status, 204);
  EXPECT_NE(out.Header(http::field::set_cookie).find("Max-Age=0"), std::string::npos);
  // The cookie, kept by someone after the sign-out, opens nothing.
  EXPECT_EQ(Send(http::verb::get, "/api/v1/openapi.json", {{"Cookie", fresh}}).status, 401);
  EXPECT_EQ(Send(http::verb::get, "/api/v1/stream", {{"Cookie", fresh}}).status, 401);

  // An account removed (by another process) takes its sessions with it; a
  // changed role counts at the next request.
  const std::string third = CookieOf(SignIn("sara", kPassword));
  accounts::AccountStore(log_->Path()).SetRole("sara", Role::kViewer);
  EXPECT_EQ(Send(http::verb::delete_, "/api/v1/contacts/1", {{"Cookie", third}}).status, 403);
  accounts::AccountStore(log_->Path()).RemoveUser("sara");
  EXPECT_EQ(Send(http::verb::get, "/api/v1/openapi.json", {{"Cookie", third}}).status, 401);
}

TEST_F(AccessTest, AWrongPasswordAndAnUnknownNameGetTheSameAnswer) {
  Start();
  store_->AddUser("sara", Role::kViewer, kPassword);
  const Answer wrong = SignIn("sara", "not the password at all");
  const Answer unknown = SignIn("nobody", kPassword);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(wrong.response.body(), unknown.response.body());
  EXPECT_EQ(wrong.Header(http::field::set_cookie), "");
  EXPECT_EQ(Send(http::verb::post, "/api/v1/session", {{"Content-Type", "application/json"}},
                 R"({"user": "sara"})")
                .Code(),
            "bad_body");
}

TEST_F(AccessTest, FailedSignInsAreSlowedThenLockedPerAccountAndPerAddress) {
  ServerSettings settings;
  settings.signIns = {.freeFailures = 3,
                      .maxDelay = std::chrono::seconds(60),
                      .lockAfter = 3,
                      .lockFor = std::chrono::seconds(900)};
  Start(settings);
  store_->AddUser("sara", Role::kViewer, kPassword);
  store_->AddUser("reza", Role::kViewer, kPassword);

  // One account, from many addresses: locked, even for its right password.
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(
        SignIn("sara", "guess number " + std::to_string(i), "127.0.0." + std::to_string(i)).status,
        401);
  const Answer locked = SignIn("sara", kPassword, "127.0.0.9");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.Code(), "too_many_attempts");
  EXPECT_GT(std::stoi(locked.Header(http::field::retry_after)), 0);
  // Thousands more are refused at once, with no hashing and no way through.
  Connection attacker(port_, "127.0.1.1");
  for (int i = 0; i < 10000; ++i)
    ASSERT_EQ(
        attacker
            .Send(
                http::verb::post, "/api/v1/session", {{"Content-Type", "application/json"}},
                nlohmann::json{{"user", "sara"}, {"password", "guess " + std::to_string(i)}}.dump())
            .status,
        429);
  EXPECT_EQ(SignIn("sara", kPassword, "127.0.0.10").status, 429);
  // Another account is not locked with it from an address that did no harm...
  EXPECT_EQ(SignIn("reza", kPassword, "127.0.2.1").status, 204);
  // ...but an address that spreads its guesses over names is.
  for (const char* name : {"a", "b", "c"})
    EXPECT_EQ(SignIn(name, "some guess or other", "127.0.3.1").status, 401);
  EXPECT_EQ(SignIn("reza", kPassword, "127.0.3.1").status, 429);
}

TEST_F(AccessTest, ASessionDoesNotCarryAWriteFromAnotherSite) {
  Start();
  store_->AddUser("sara", Role::kAdmin, kPassword);
  const std::string cookie = CookieOf(SignIn("sara", kPassword));
  const std::string home = "http://127.0.0.1:" + std::to_string(port_);
  const std::vector<std::map<std::string, std::string>> foreign = {
      {{"Origin", "http://elsewhere.example"}},
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Sec-Fetch-Site", "same-site"}},
  };
  for (auto headers : foreign) {
    headers["Cookie"] = cookie;
    headers["Content-Type"] = "application/json";
    EXPECT_EQ(Send(http::verb::post, "/api/v1/contacts", headers, "{}").status, 403);
    EXPECT_EQ(Send(http::verb::delete_, "/api/v1/contacts/1", headers).status, 403);
    // Nor a sign-in into someone's account, nor a sign-out.
    headers.erase("Cookie");
    EXPECT_EQ(SignIn("sara", kPassword, "127.0.0.1", headers).status, 403);
    EXPECT_EQ(Send(http::verb::delete_, "/api/v1/session", headers).status, 403);
  }
  // A form's body is refused too.
  EXPECT_EQ(Send(http::verb::post, "/api/v1/session",
                 {{"Content-Type", "application/x-www-form-urlencoded"}}, "user=sara&password=x")
                .status,
            415);
  EXPECT_EQ(Send(http::verb::post, "/api/v1/contacts",
                 {{"Cookie", cookie}, {"Origin", home}, {"Content-Type", "application/json"}}, "{}")
                .status,
            503);
}

TEST_F(AccessTest, LoopbackIsOpenUntilTheFirstAccountUnlessTrusted) {
  Start();
  EXPECT_EQ(Send(http::verb::get, "/api/v1/openapi.json").status, 200);
  EXPECT_EQ(Send(http::verb::get, "/api/v1/audit").status, 503);  // admin, while the core starts
  // An account made by another process closes it at the next request.
  accounts::AccountStore(log_->Path()).AddUser("sara", Role::kViewer, kPassword);
  EXPECT_EQ(Send(http::verb::get, "/api/v1/openapi.json").status, 401);
  EXPECT_EQ(Send(http::verb::get, "/api/v1/stream").status, 401);
  EXPECT_EQ(Send(http::verb::get, "/api/v1/no-such-thing").status, 401);
  // A token revoked by another process is refused at once.
  const std::string token =
      accounts::AccountStore(log_->Path()).CreateToken("crm", Role::kViewer, std::nullopt);
  EXPECT_EQ(Send(http::verb::get, "/api/v1/openapi.json", Bearer(token)).status, 200);
  accounts::AccountStore(log_->Path()).RevokeToken("crm");
  EXPECT_EQ(Send(http::verb::get, "/api/v1/openapi.json", Bearer(token)).status, 401);
}

TEST_F(AccessTest, TrustLoopbackKeepsThisPcOpenWithAccounts) {
  ServerSettings settings;
  settings.trustLoopback = true;
  Start(settings);
  store_->AddUser("sara", Role::kViewer, kPassword);
  EXPECT_EQ(Send(http::verb::get, "/api/v1/openapi.json").status, 200);
  EXPECT_EQ(Send(http::verb::get, "/api/v1/stream").status, 200);
}

TEST_F(AccessTest, HostileNamesAreRefusedLikeAnyWrongName) {
  Start();
  store_->AddUser("sara", Role::kViewer, kPassword);
  const std::string hostile[] = {std::string("sara\r\nSet-Cookie: x=1"),
                                 std::string("sa\0ra", 5),
                                 "\x1b[31msara",
                                 std::string(3000, 'a'),
                                 "sara\u200f",
                                 "../../etc/passwd"};
  int address = 0;
  for (const std::string& name : hostile) {
    const Answer answer = SignIn(name, kPassword, "127.0.5." + std::to_string(++address));
    EXPECT_EQ(answer.status, 401) << name.size();
    EXPECT_EQ(answer.Header(http::field::set_cookie), "");
  }
  // A name that is no UTF-8 is no JSON.
  EXPECT_EQ(Send(http::verb::post, "/api/v1/session", {{"Content-Type", "application/json"}},
                 "{\"user\": \"sara\xff\", \"password\": \"x\"}")
                .Code(),
            "bad_body");
  // A name of 10 000 characters is over the body's bound.
  EXPECT_EQ(SignIn(std::string(10000, 'a'), kPassword).status, 413);
  // This address is slowed by now; the account is not.
  EXPECT_EQ(SignIn("sara", kPassword, "127.0.0.2").status, 204);
}

}  // namespace
}  // namespace kestrune::service
