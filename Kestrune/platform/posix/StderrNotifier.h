// SPDX-License-Identifier: Apache-2.0
#pragma once
// Message texts on standard error, one line each, where no message box exists.

#include "Kestrune/platform/Notifier.h"

namespace kestrune {

class StderrNotifier final : public Notifier {
 public:
  void Show(std::string_view utf8) override;
};

}  // namespace kestrune
