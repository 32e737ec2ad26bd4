// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where the system's message texts ("Error Code: 2", "DLL already loaded", ...)
// go. Show returns once the text has been delivered (for a modal message box:
// once the user has closed it). Thread safety: any thread, concurrently.

#include <string_view>

namespace kestrune {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void Show(std::string_view utf8) = 0;
};

}  // namespace kestrune
