// SPDX-License-Identifier: Apache-2.0
#pragma once
// Who may do what. A role includes every right of the roles below it:
//   viewer    reads calls, lines, statistics and contacts
//   operator  + writes notes, contacts, call-backs and screening lists
//   admin     + users, tokens, backups, settings and exports of everything
// An API token's scope is the role it acts with: read = viewer,
// write = operator, admin = admin.
//
// Pure; any thread.

#include <optional>
#include <string_view>

namespace kestrune::accounts {

enum class Role { kViewer = 0, kOperator = 1, kAdmin = 2 };

std::string_view RoleName(Role);                       // "viewer", ...
std::optional<Role> RoleFromName(std::string_view);    // nullopt for no role
std::string_view ScopeName(Role);                      // "read", "write", "admin"
std::optional<Role> RoleFromScope(std::string_view);

// Whether one with role `has` may do what `needs` may.
inline bool Allows(Role has, Role needs) { return static_cast<int>(has) >= static_cast<int>(needs); }

}  // namespace kestrune::accounts
