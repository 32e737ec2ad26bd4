// SPDX-License-Identifier: Apache-2.0
// users and tokens: the accounts that sign in to the page and the API tokens
// of programs, kept in the call log. A running service sees every change at
// its next request.
#include <cstdio>
#include <filesystem>

#include "accounts/AccountStore.h"
#include "calls/CallLog.h"
#include "calls/CallJson.h"
#include "calls/TerminalText.h"
#include "logging/Log.h"
#include "tools/kestrune/Arguments.h"
#include "tools/kestrune/Commands.h"
#include "tools/kestrune/ExitCodes.h"
#include "tools/kestrune/PasswordPrompt.h"

namespace kestrune::cli {
namespace {

using accounts::AccountStore;
using accounts::Role;

// The call log's accounts; the log is made when it is not there yet.
AccountStore Open(const Arguments& arguments) {
  const std::string path = arguments.Value("db").value_or(calls::CallLog::DefaultPath());
  { calls::CallLog log(path); }  // validates, creates or migrates the log itself
  return AccountStore(path);
}

const std::string& Word(const Arguments& arguments, std::size_t i, const char* what) {
  if (arguments.Words().size() <= i) throw UsageError{std::string("which ") + what + "?"};
  return arguments.Words()[i];
}

void NoMoreWords(const Arguments& arguments, std::size_t count) {
  if (arguments.Words().size() > count) throw UsageError{"unexpected '" + arguments.Words()[count] + "'"};
}

Role RoleOption(const Arguments& arguments, const char* option, bool scope) {
  const auto value = arguments.Value(option);
  if (!value) throw UsageError{std::string("--") + option + " is required"};
  const auto role = scope ? accounts::RoleFromScope(*value) : accounts::RoleFromName(*value);
  if (!role)
    throw UsageError{std::string("--") + option + ": expected " + (scope ? "read, write or admin" : "viewer, operator or admin")};
  return *role;
}

std::string Date(std::optional<int64_t> ms) { return ms ? calls::FormatUtc(*ms).substr(0, 16) : "-"; }

int UsersAction(const Arguments& arguments) {
  const std::string& action = Word(arguments, 0, "action: add, remove, list, passwd or role");
  if (action == "list") {
    NoMoreWords(arguments, 1);
    AccountStore store = Open(arguments);
    for (const auto& user : store.Users())
      std::printf("%s\n", calls::TerminalText(user.name + "  " + std::string(accounts::RoleName(user.role)) +
                                              "  since " + Date(user.createdAt)).c_str());
    return kExitOk;
  }
  const std::string& name = Word(arguments, 1, "account");
  if (action == "add") {
    NoMoreWords(arguments, 2);
    const Role role = RoleOption(arguments, "role", false);
    // A name that cannot be is refused before its password is asked for.
    if (const auto problem = accounts::NameProblem(name); !problem.empty()) throw accounts::InvalidAccount(problem);
    AccountStore store = Open(arguments);
    store.AddUser(name, role, ReadNewPassword(name));
    logging::Info(calls::TerminalText("account " + name + " added as " + std::string(accounts::RoleName(role))));
  } else if (action == "remove") {
    NoMoreWords(arguments, 2);
    Open(arguments).RemoveUser(name);
    logging::Info(calls::TerminalText("account " + name + " removed"));
  } else if (action == "passwd") {
    NoMoreWords(arguments, 2);
    AccountStore store = Open(arguments);
    store.SetPassword(name, ReadNewPassword(name));
    logging::Info(calls::TerminalText("the password of " + name + " is changed"));
  } else if (action == "role") {
    const std::string& role = Word(arguments, 2, "role: viewer, operator or admin");
    NoMoreWords(arguments, 3);
    const auto parsed = accounts::RoleFromName(role);
    if (!parsed) throw UsageError{"expected viewer, operator or admin, not '" + role + "'"};
    Open(arguments).SetRole(name, *parsed);
    logging::Info(calls::TerminalText("account " + name + " is now " + role));
  } else {
    throw UsageError{"unknown users action '" + action + "'"};
  }
  return kExitOk;
}

int TokensAction(const Arguments& arguments) {
  const std::string& action = Word(arguments, 0, "action: create, list or revoke");
  if (action == "list") {
    NoMoreWords(arguments, 1);
    for (const auto& token : Open(arguments).Tokens())
      std::printf("%s\n", calls::TerminalText(token.name + "  " + std::string(accounts::ScopeName(token.scope)) +
                                              "  made " + Date(token.createdAt) + "  expires " + Date(token.expiresAt) +
                                              "  last used " + Date(token.lastUsedAt)).c_str());
    return kExitOk;
  }
  const std::string& name = Word(arguments, 1, "token name");
  NoMoreWords(arguments, 2);
  if (action == "create") {
    const Role scope = RoleOption(arguments, "scope", true);
    std::optional<int> days;
    if (arguments.Value("expires")) days = static_cast<int>(arguments.Number("expires", 1, 3650, 0));
    const std::string token = Open(arguments).CreateToken(name, scope, days);
    // The token alone on its line, shown this once: only its hash is kept.
    std::printf("%s\n", token.c_str());
    logging::Info(calls::TerminalText("token " + name + " made (" + std::string(accounts::ScopeName(scope)) +
                                      "); it is not shown again"));
  } else if (action == "revoke") {
    Open(arguments).RevokeToken(name);
    logging::Info(calls::TerminalText("token " + name + " revoked"));
  } else {
    throw UsageError{"unknown tokens action '" + action + "'"};
  }
  return kExitOk;
}

template <typename Command>
int Guarded(const Args& args, const std::set<std::string>& values, Command command) {
  Arguments arguments(args, values);
  std::set<std::string> allowed = values;
  allowed.insert("db");
  arguments.Allow(allowed);
  try {
    return command(arguments);
  } catch (const accounts::InvalidAccount& refused) {
    logging::Error(calls::TerminalText(refused.what()));
    return kExitFailed;
  } catch (const accounts::AccountError& error) {
    logging::Error(calls::TerminalText(error.what()));
    return kExitFailed;
  } catch (const calls::CallLogError& error) {
    logging::Error(calls::TerminalText(error.what()));
    return kExitFailed;
  }
}

}  // namespace

int Users(const Args& args) { return Guarded(args, {"db", "role"}, UsersAction); }
int Tokens(const Args& args) { return Guarded(args, {"db", "scope", "expires"}, TokensAction); }

}  // namespace kestrune::cli
