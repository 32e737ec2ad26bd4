// SPDX-License-Identifier: Apache-2.0
#include "accounts/Roles.h"

namespace kestrune::accounts {
namespace {

struct Names {
  Role role;
  std::string_view name, scope;
};
constexpr Names kNames[] = {
    {Role::kViewer, "viewer", "read"}, {Role::kOperator, "operator", "write"}, {Role::kAdmin, "admin", "admin"}};

}  // namespace

std::string_view RoleName(Role role) { return kNames[static_cast<int>(role)].name; }
std::string_view ScopeName(Role role) { return kNames[static_cast<int>(role)].scope; }

std::optional<Role> RoleFromName(std::string_view name) {
  for (const Names& names : kNames)
    if (names.name == name) return names.role;
  return std::nullopt;
}

std::optional<Role> RoleFromScope(std::string_view scope) {
  for (const Names& names : kNames)
    if (names.scope == scope) return names.role;
  return std::nullopt;
}

}  // namespace kestrune::accounts
