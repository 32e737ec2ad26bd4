// SPDX-License-Identifier: Apache-2.0
// The API's route table and its OpenAPI description name the same routes
// with the same methods: a route added to one and not the other fails here.
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/http/Api.h"
#include "service/http/ApiDescription.h"

namespace {

using kestrune::service::Api;
using Operation = std::pair<std::string, std::string>;  // path, lower-case method

std::set<Operation> TableOperations() {
  std::set<Operation> operations;
  for (const Api::Route& route : Api::Routes()) {
    std::string allow(route.allow);
    for (std::size_t at = 0; at < allow.size();) {
      const std::size_t end = std::min(allow.find(", ", at), allow.size());
      std::string method = allow.substr(at, end - at);
      for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (method != "head") operations.emplace(route.path, method);  // HEAD is GET's, undescribed
      at = end + 2;
    }
  }
  return operations;
}

TEST(ApiRoutes, TheTableAndTheDescriptionNameTheSameOperations) {
  const auto description = nlohmann::json::parse(kestrune::service::ApiDescriptionJson());
  std::set<Operation> described;
  for (const auto& [path, item] : description.at("paths").items())
    for (const auto& [method, operation] : item.items())
      if (method != "parameters") described.emplace(path, method);
  // The stream and the sign-in are the server's own routes, beside the table.
  described.erase({"/api/v1/stream", "get"});
  described.erase({"/api/v1/session", "post"});
  described.erase({"/api/v1/session", "delete"});
  EXPECT_EQ(TableOperations(), described);
}

TEST(ApiRoutes, EveryPathIsMatchedByItsOwnRoute) {
  // A literal path is listed before an {id} path that would also take it.
  std::set<std::string> seen;
  for (const Api::Route& route : Api::Routes()) {
    EXPECT_TRUE(seen.insert(std::string(route.path)).second) << route.path << " is listed twice";
    EXPECT_NE(route.handler, nullptr) << route.path;
  }
  const auto& routes = Api::Routes();
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const std::string_view path = routes[i].path;
    const auto brace = path.find("{id}");
    if (brace == std::string_view::npos) continue;
    for (std::size_t later = i + 1; later < routes.size(); ++later) {
      const std::string_view other = routes[later].path;
      const bool shadowed = other.find('{') == std::string_view::npos && other.starts_with(path.substr(0, brace)) &&
                            other.ends_with(path.substr(brace + 4)) &&
                            other.substr(brace).find('/') == std::string_view::npos;
      EXPECT_FALSE(shadowed) << path << " comes before " << other << ", which it would take";
    }
  }
}

}  // namespace
