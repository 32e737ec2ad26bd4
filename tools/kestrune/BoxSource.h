// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where the live commands (monitor, serve) take their boxes from: the scenario
// named by KESTRUNE_SIMULATOR, the USB boxes, or, when none is attached and
// the demo is wanted, the bundled demo on a virtual box.

#include <string>

namespace kestrune::cli {

struct BoxSource {
  bool ok = true;             // false: the demo could not start (said on standard error)
  bool virtualBoxes = false;  // every box is a virtual one
};

// Says on standard error which source it took. Call before the library starts.
BoxSource ChooseBoxSource(bool demo, const std::string& noDemoHint);

// Virtual boxes play text; false (with the reason on standard error) when it is
// no scenario.
bool PlayOnVirtualBoxes(const std::string& text, const std::string& name);

}  // namespace kestrune::cli
