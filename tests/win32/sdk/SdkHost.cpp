// The same host as C++, against the MSVC-format import library.
#include "SdkHost.c"
