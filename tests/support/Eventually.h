// SPDX-License-Identifier: Apache-2.0
#pragma once
// Waiting in tests for what other threads or processes do: polls done() until
// it holds, bounded only against a hang (the bound is no timing assertion).

#include <chrono>
#include <thread>

namespace kestrune::testing {

template <typename Done>
bool Eventually(Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kestrune::testing
