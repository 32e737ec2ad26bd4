// SPDX-License-Identifier: Apache-2.0
#pragma once
// The archive's tables, indexes and views, as numbered migrations. Each runs once, in
// its own transaction, under an advisory lock, so archive processes that start
// together agree; archive_schema holds the numbers applied.

#include <string_view>
#include <vector>

namespace kestrune::archive {

struct Migration {
  int version;
  std::string_view sql;
};

const std::vector<Migration>& Migrations();

}  // namespace kestrune::archive
