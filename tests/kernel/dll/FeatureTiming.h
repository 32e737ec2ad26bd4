// SPDX-License-Identifier: Apache-2.0
#pragma once
// Times HidD_GetFeature on the first box that SetupAPI lists (vendor 0x16D0,
// product 0x0D25), through a handle of its own beside the library's. Reads
// leave the box's state alone: only an acknowledgement advances it.

#include <string>

namespace kestrune::dllkernel {

struct FeatureTiming {
  std::string error;  // empty when every read succeeded
  double meanUs = 0, medianUs = 0, minUs = 0, maxUs = 0;
};

FeatureTiming TimeFeatureReads(int reads);

}  // namespace kestrune::dllkernel
