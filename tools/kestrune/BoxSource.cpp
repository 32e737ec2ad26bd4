// SPDX-License-Identifier: Apache-2.0
#include "tools/kestrune/BoxSource.h"

#include <cstdlib>

#include <kestrune/kestrune.h>
#include "logging/Log.h"
#include "tools/kestrune/DemoScenario.h"

namespace kestrune::cli {

bool PlayOnVirtualBoxes(const std::string& text, const std::string& name) {
  kst_sim_enable();
  char error[512];
  if (kst_sim_play(text.data(), text.size(), name.c_str(), error, sizeof error) != KST_OK) {
    logging::Error(error);
    return false;
  }
  return true;
}

BoxSource ChooseBoxSource(bool demo, const std::string& noDemoHint) {
  if (const char* scenario = std::getenv("KESTRUNE_SIMULATOR")) {
    logging::Writef(logging::Level::Info, "virtual boxes play %s (KESTRUNE_SIMULATOR)", scenario);
    return {true, true};
  }
  if (kst_boxes_attached() > 0) return {true, false};
  if (!demo) {
    logging::Warning("no caller-ID box is attached; waiting for one (Ctrl-C ends)");
    return {true, false};
  }
  logging::Writef(logging::Level::Warning,
                  "no caller-ID box is attached, so a virtual box plays the demo "
                  "(%s waits for a real box instead; Ctrl-C ends)",
                  noDemoHint.c_str());
  if (!PlayOnVirtualBoxes(kDemoScenario, "demo")) return {false, true};
  return {true, true};
}

}  // namespace kestrune::cli
