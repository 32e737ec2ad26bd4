// SPDX-License-Identifier: Apache-2.0
#pragma once
// Message texts in a modal message box with an OK button, shown on the calling
// thread; Show returns once the user has closed it.

#include "Kestrune/platform/Notifier.h"

namespace kestrune {

class MessageBoxNotifier final : public Notifier {
 public:
  void Show(std::string_view utf8) override;
};

}  // namespace kestrune
