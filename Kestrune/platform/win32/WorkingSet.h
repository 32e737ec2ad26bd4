// SPDX-License-Identifier: Apache-2.0
#pragma once
// Process-wide housekeeping of the Windows build.

namespace kestrune {

// Asks the system to trim this process's working set. Results are not tested.
void TrimWorkingSet();

// Pins the module that holds this code: it stays loaded until the process
// ends, whatever FreeLibrary calls follow.
void PinOwnModule();

}  // namespace kestrune
