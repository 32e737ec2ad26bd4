// SPDX-License-Identifier: Apache-2.0
#include "Kestrune/device/IdentityTexts.h"

#include <utility>

namespace kestrune {

void IdentityTexts::Store(Texts texts) {
  std::lock_guard lock(mutex_);
  texts_ = std::move(texts);
}

void IdentityTexts::MarkNotFound() { Store({u"Not Found", u"Not Found", u"Not Found"}); }

std::u16string IdentityTexts::Serial() const {
  std::lock_guard lock(mutex_);
  return texts_.serial;
}

std::u16string IdentityTexts::Line() const {
  std::lock_guard lock(mutex_);
  return texts_.line;
}

std::u16string IdentityTexts::Version() const {
  std::lock_guard lock(mutex_);
  return texts_.version;
}

}  // namespace kestrune
