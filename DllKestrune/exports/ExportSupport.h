// SPDX-License-Identifier: Apache-2.0
#pragma once
// Shared by the export files: no C++ exception may cross the boundary, so each
// export body runs under Shielded, which turns any escaping exception into the
// export's fallback result.

#include <type_traits>
#include <utility>

#include "DllKestrune/ProcessLibrary.h"

namespace kestrune {

// On an exception: a value-initialised result (0, false, NULL), or nothing.
template <typename Body>
auto Shielded(Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    if constexpr (!std::is_void_v<decltype(body())>) return decltype(body())();
  }
}

// On an exception: fallback.
template <typename Body, typename Result>
Result Shielded(Body&& body, Result fallback) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

// The library, started.
inline Library& Started() {
  Library& library = ProcessLibrary();
  library.EnsureStarted();
  return library;
}

}  // namespace kestrune
