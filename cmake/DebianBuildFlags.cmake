# SPDX-License-Identifier: Apache-2.0
# Compiler and linker flags as Debian builds packages with them
# (dpkg-buildflags): fortify, stack protector, RELRO, BIND_NOW, format checks
# and build paths mapped out of the programs. Applied to everything configured
# after this point; every hardening feature (hardening=+all) unless
# DEB_BUILD_MAINT_OPTIONS says otherwise. CMake reads CFLAGS, CXXFLAGS and LDFLAGS from the
# environment but not CPPFLAGS, so all are asked for here.
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
if(NOT DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
  set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all")
endif()
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE deb_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(APPEND CMAKE_C_FLAGS " ${deb_CPPFLAGS} ${deb_CFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${deb_CPPFLAGS} ${deb_CXXFLAGS}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${deb_LDFLAGS}")
endforeach()
