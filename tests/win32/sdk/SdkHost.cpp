// SPDX-License-Identifier: Apache-2.0
// The same host as C++, against the MSVC-format import library.
#include "SdkHost.c"
