#include "DllKestrune/ProcessLibrary.h"

namespace kestrune {
namespace {

// Constructed at load, so the load guard is taken then, whether or not the
// host ever calls a working export.
Library instance(MakeNativePlatform());

}  // namespace

Library& ProcessLibrary() { return instance; }

}  // namespace kestrune
