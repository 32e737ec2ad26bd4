// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bash completion script for kestrune, written from the command table:
// command names first, then each command's options.

#include <span>
#include <string>

#include "tools/kestrune/CommandTable.h"

namespace kestrune::cli {

std::string BashCompletion(std::span<const CommandSpec> commands);

}  // namespace kestrune::cli
