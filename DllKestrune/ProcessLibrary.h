// SPDX-License-Identifier: Apache-2.0
#pragma once
// The process-wide Library that the exports use, made when the library is
// loaded and destroyed when it is unloaded.

#include "DllKestrune/Library.h"

namespace kestrune {

Library& ProcessLibrary();

}  // namespace kestrune
