// SPDX-License-Identifier: Apache-2.0
#pragma once
// Who a request comes from, and the role it acts with. Credentials, in this
// order: "Authorization: Bearer <token>" (the token file's token, an admin
// token; or an API token of the account store, with its scope), else the
// session cookie of a sign-in. A token that is none of these has no role
// (401, so that a program learns its token is gone); a stale cookie is
// ignored, as the browser keeps it past a restart.
//
// Without valid credentials, a request from loopback acts as admin when
// trust_loopback is set, or while the store has no accounts and the service
// listens on loopback alone (a single-PC office signs in nowhere); otherwise
// it has no role and every route but the page's files and the sign-in
// answers 401.
//
// The store is read at each request: accounts and tokens made or revoked by
// another process count at once, a removed account's sessions end with it
// and a changed role counts at its next request.
//
// Thread-safe.

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "accounts/AccountStore.h"
#include "service/http/Responses.h"
#include "service/http/SessionTable.h"
#include "service/http/SignInLimiter.h"

namespace kestrune::service {

inline constexpr std::string_view kSessionCookie = "kestrune_session";

struct Caller {
  std::optional<accounts::Role> role;  // none: no credentials (or bad ones)
  bool badCredentials = false;         // sent, but none of ours
  std::string who;                     // "alice", "token crm", "token file", "loopback"
  std::string address;                 // the peer's IP address
};

// 401 (code unauthorized) for a caller without a role, 403 (forbidden) for a
// role below `needs`, nullopt to let it through.
std::optional<ApiError> RefuseRole(const Caller&, accounts::Role needs);

struct AccessSettings {
  std::optional<std::string> tokenFileToken;  // the token file's, an admin token
  bool openLoopback = false;   // listening on loopback alone: open while there are no accounts
  bool trustLoopback = false;  // loopback acts as admin whatever the accounts
  bool tls = false;            // the cookie is Secure
  SessionTable::Settings sessions;
  SignInLimiter::Settings signIns;
};

class AccessPolicy {
 public:
  // store: none for a service without accounts (the token file alone).
  AccessPolicy(std::shared_ptr<accounts::AccountStore> store, AccessSettings settings);

  Caller Identify(const boost::beast::http::request_header<>&,
                  const boost::asio::ip::address& peer);

  // POST /api/v1/session (sign in) and DELETE (sign out); both pass the
  // write guard.
  Response SessionRequest(const Request&, const Caller&);

  accounts::AccountStore* Store() const { return store_.get(); }
  const AccessSettings& Settings() const { return settings_; }

 private:
  Response SignIn(const Request&, const Caller&);
  Response SignOut(const Request&, const Caller&);
  std::string Cookie(const std::string& value, std::chrono::seconds maxAge) const;

  std::shared_ptr<accounts::AccountStore> store_;
  const AccessSettings settings_;
  SessionTable sessions_;
  SignInLimiter limiter_;
};

}  // namespace kestrune::service
