// SPDX-License-Identifier: Apache-2.0
/* DllKestrune.h is plain C as well. */
#include "packaging/win32/DllKestrune.h"
