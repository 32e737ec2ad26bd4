// SPDX-License-Identifier: Apache-2.0
#pragma once
// Texts from the phone line, a box or another machine (caller names and
// numbers, box names, configuration keys) may hold control characters that a
// terminal obeys: an escape sequence in a forged caller name could rewrite the
// screen. Every such text passes through here before a person reads it.

#include <string>
#include <string_view>

namespace kestrune::calls {

// The text as it may stand on a terminal: C0 controls and DEL as \xNN, C1
// controls (U+0080 to U+009F, which terminals also obey) as \u00NN, and the
// backslash doubled so that no escape is ambiguous. Everything else, UTF-8
// included, stays.
std::string TerminalText(std::string_view text);

}  // namespace kestrune::calls
