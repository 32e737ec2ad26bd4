// SPDX-License-Identifier: Apache-2.0
// DllKestrune.h, which C and C++ hosts compile against, must declare each
// classic export exactly as the library defines it: a declaration that
// differs conflicts with ClassicExports.h in this translation unit and fails
// the build.
#include "DllKestrune/ClassicExports.h"
#include "packaging/win32/DllKestrune.h"
