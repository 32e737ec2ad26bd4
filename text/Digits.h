// SPDX-License-Identifier: Apache-2.0
#pragma once
// A number typed on a Persian or Arabic keyboard, or copied from a page that
// shows Persian digits, is written in that script's digits. Boxes, the call
// log and the library's standard form know only '0' to '9', so what a person
// typed is read through LatinDigits before it is matched or normalised.

#include <string>
#include <string_view>

namespace kestrune::text {

// The UTF-8 text with each Extended Arabic-Indic (Persian, U+06F0 to U+06F9)
// and Arabic-Indic (U+0660 to U+0669) digit as the ASCII digit of its value;
// every other byte, valid UTF-8 or not, as it is.
std::string LatinDigits(std::string_view);

}  // namespace kestrune::text
