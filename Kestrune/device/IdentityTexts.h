// SPDX-License-Identifier: Apache-2.0
#pragma once
// The box identity texts: SerialText, LineText and VersionText, one of each for
// the whole library, empty at load. The firmware command fills them from the
// selected box's reply; the discovery pass sets all three to "Not Found" when
// it sees a box go.
//
// Threads: any. Each text is replaced and read whole, under one lock, so no
// reader ever sees a text half replaced.

#include <mutex>
#include <string>

namespace kestrune {

class IdentityTexts {
 public:
  struct Texts {
    std::u16string serial;
    std::u16string line;
    std::u16string version;
  };

  void Store(Texts texts);
  void MarkNotFound();

  std::u16string Serial() const;
  std::u16string Line() const;
  std::u16string Version() const;

 private:
  mutable std::mutex mutex_;
  Texts texts_;
};

}  // namespace kestrune
