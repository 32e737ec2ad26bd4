// SPDX-License-Identifier: Apache-2.0
#include "tools/kestrune/BoxSource.h"

#include <cstdio>
#include <cstdlib>

#include <kestrune/kestrune.h>
#include "tools/kestrune/DemoScenario.h"

namespace kestrune::cli {

bool PlayOnVirtualBoxes(const std::string& text, const std::string& name) {
  kst_sim_enable();
  char error[512];
  if (kst_sim_play(text.data(), text.size(), name.c_str(), error, sizeof error) != KST_OK) {
    std::fprintf(stderr, "kestrune: %s\n", error);
    return false;
  }
  return true;
}

BoxSource ChooseBoxSource(bool demo, const std::string& noDemoHint) {
  if (const char* scenario = std::getenv("KESTRUNE_SIMULATOR")) {
    std::fprintf(stderr, "kestrune: virtual boxes play %s (KESTRUNE_SIMULATOR)\n", scenario);
    return {true, true};
  }
  if (kst_boxes_attached() > 0) return {true, false};
  if (!demo) {
    std::fprintf(stderr, "kestrune: no caller-ID box is attached; waiting for one (Ctrl-C ends)\n");
    return {true, false};
  }
  std::fprintf(stderr,
               "kestrune: no caller-ID box is attached, so a virtual box plays the demo "
               "(%s waits for a real box instead; Ctrl-C ends)\n",
               noDemoHint.c_str());
  if (!PlayOnVirtualBoxes(kDemoScenario, "demo")) return {false, true};
  return {true, true};
}

}  // namespace kestrune::cli
