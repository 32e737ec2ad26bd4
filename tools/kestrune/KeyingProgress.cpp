// SPDX-License-Identifier: Apache-2.0
#include "tools/kestrune/KeyingProgress.h"

#include <memory>
#include <string>

#include "logging/Log.h"

namespace kestrune::cli {

std::function<void(int64_t done, int64_t total)> KeyingProgress() {
  // A small log is done before a person could read a line about it.
  constexpr int64_t kWorthTelling = 100000;
  auto told = std::make_shared<int64_t>(0);  // tenths told
  return [told](int64_t done, int64_t total) {
    if (total < kWorthTelling) return;
    const int64_t tenths = done * 10 / total;
    if (tenths <= *told) return;
    *told = tenths;
    logging::Info("call log: keying the numbers of " + std::to_string(total) + " rows: " +
                  std::to_string(tenths * 10) + "% done");
  };
}

}  // namespace kestrune::cli
