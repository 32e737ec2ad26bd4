// SPDX-License-Identifier: Apache-2.0
#include "service/http/AccessPolicy.h"

#include <nlohmann/json.hpp>

#include "service/http/AccessToken.h"
#include "service/http/WriteGuard.h"

namespace kestrune::service {
namespace {

namespace http = boost::beast::http;

// The value of the session cookie among the request's cookies, "" if none.
std::string_view SessionCookieOf(const http::request_header<>& header) {
  const auto [first, last] = header.equal_range(http::field::cookie);
  for (auto field = first; field != last; ++field) {
    std::string_view cookies = field->value();
    while (!cookies.empty()) {
      const std::size_t end = std::min(cookies.find(';'), cookies.size());
      std::string_view pair = cookies.substr(0, end);
      cookies.remove_prefix(std::min(end + 1, cookies.size()));
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      if (pair.size() > kSessionCookie.size() && pair.starts_with(kSessionCookie) &&
          pair[kSessionCookie.size()] == '=')
        return pair.substr(kSessionCookie.size() + 1);
    }
  }
  return {};
}

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Response Refusal(const Request& request, const ApiError& error) {
  return ErrorResponse(error, request.version(), request.keep_alive());
}

}  // namespace

std::optional<ApiError> RefuseRole(const Caller& caller, accounts::Role needs) {
  if (!caller.role)
    return ApiError(ErrorCode::kUnauthorized,
                    caller.badCredentials
                        ? "these credentials are not valid (revoked, expired or signed out)"
                        : "sign in, or send Authorization: Bearer <token>");
  if (!accounts::Allows(*caller.role, needs))
    return ApiError(ErrorCode::kForbidden,
                    "this needs the " + std::string(accounts::RoleName(needs)) + " role");
  return std::nullopt;
}

AccessPolicy::AccessPolicy(std::shared_ptr<accounts::AccountStore> store, AccessSettings settings)
    : store_(std::move(store)),
      settings_(std::move(settings)),
      sessions_(settings_.sessions),
      limiter_(settings_.signIns) {}

Caller AccessPolicy::Identify(const http::request_header<>& header,
                              const boost::asio::ip::address& peer) {
  Caller caller;
  caller.address = peer.to_string();
  const std::string_view authorization = header[http::field::authorization];
  if (!authorization.empty()) {
    if (settings_.tokenFileToken && BearerMatches(authorization, *settings_.tokenFileToken)) {
      caller.role = accounts::Role::kAdmin;
      caller.who = "token file";
    } else if (store_ && authorization.starts_with("Bearer ")) {
      if (const auto token = store_->UseToken(authorization.substr(7), WallClockMs())) {
        caller.role = token->scope;
        caller.who = "token " + token->name;
      }
    }
    if (caller.role) return caller;
    caller.badCredentials = true;
  } else if (const std::string_view cookie = SessionCookieOf(header); !cookie.empty() && store_) {
    if (const auto accountId = sessions_.Find(std::string(cookie), SessionTable::Clock::now())) {
      if (const auto account = store_->UserById(*accountId)) {
        caller.role = account->role;
        caller.who = account->name;
        return caller;
      }
    }
  }
  if (peer.is_loopback() &&
      (settings_.trustLoopback || (settings_.openLoopback && (!store_ || !store_->HasUsers())))) {
    caller.role = accounts::Role::kAdmin;
    caller.who = "loopback";
    caller.badCredentials = false;
  }
  return caller;
}

Response AccessPolicy::SessionRequest(const Request& request, const Caller& caller) {
  const bool signIn = request.method() == http::verb::post;
  if (!signIn && request.method() != http::verb::delete_) {
    auto response = Refusal(
        request, ApiError(ErrorCode::kMethodNotAllowed, "this resource takes POST, DELETE"));
    response.set(http::field::allow, "POST, DELETE");
    return response;
  }
  // A sign-in from another site would put the browser in someone else's
  // account; a sign-out from there would be a nuisance.
  if (const auto refusal = RefuseForeignWrite(request, signIn, settings_.tls ? "https" : "http"))
    return ErrorResponse(refusal->status, refusal->message, request.version(),
                         request.keep_alive());
  return signIn ? SignIn(request, caller) : SignOut(request, caller);
}

Response AccessPolicy::SignIn(const Request& request, const Caller& caller) {
  const auto body = nlohmann::json::parse(request.body(), nullptr, false);
  if (!body.is_object() || body.size() != 2 || !body.contains("user") ||
      !body["user"].is_string() || !body.contains("password") || !body["password"].is_string())
    return Refusal(request, ApiError(ErrorCode::kBadBody,
                                     "expected {\"user\": \"...\", \"password\": \"...\"}"));
  const std::string user = body["user"], password = body["password"];
  const auto now = SignInLimiter::Clock::now();
  if (const auto wait = limiter_.Wait(caller.address, user, now); wait.count() > 0) {
    auto response = Refusal(request, ApiError(ErrorCode::kTooManyAttempts,
                                              "too many failed sign-ins: try again in " +
                                                  std::to_string(wait.count()) + " seconds"));
    response.set(http::field::retry_after, std::to_string(wait.count()));
    return response;
  }
  // The store takes as long for a name without an account as for a wrong
  // password; without a store there is no account to find.
  const auto account = store_ ? store_->SignIn(user, password) : std::nullopt;
  if (!account) {
    limiter_.Failed(caller.address, user, now);
    return Refusal(request,
                   ApiError(ErrorCode::kUnauthorized, "the user name or the password is wrong"));
  }
  limiter_.Succeeded(caller.address, user);
  // A session id the browser brought from before is never taken over: the
  // sign-in makes a fresh one and ends the old.
  if (const std::string_view old = SessionCookieOf(request); !old.empty())
    sessions_.Close(std::string(old));
  const std::string id = sessions_.Open(account->id, SessionTable::Clock::now());
  Response response(http::status::no_content, request.version());
  response.keep_alive(request.keep_alive());
  response.set(http::field::cache_control, "no-store");
  response.set(http::field::set_cookie, Cookie(id, settings_.sessions.absolute));
  return response;
}

Response AccessPolicy::SignOut(const Request& request, const Caller&) {
  if (const std::string_view id = SessionCookieOf(request); !id.empty())
    sessions_.Close(std::string(id));
  Response response(http::status::no_content, request.version());
  response.keep_alive(request.keep_alive());
  response.set(http::field::cache_control, "no-store");
  response.set(http::field::set_cookie, Cookie("", std::chrono::seconds(0)));
  return response;
}

std::string AccessPolicy::Cookie(const std::string& value, std::chrono::seconds maxAge) const {
  std::string cookie = std::string(kSessionCookie) + "=" + value +
                       "; Path=/; Max-Age=" + std::to_string(maxAge.count()) +
                       "; HttpOnly; SameSite=Strict";
  if (settings_.tls) cookie += "; Secure";
  return cookie;
}

}  // namespace kestrune::service
