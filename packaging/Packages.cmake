# Debian packages (cpack -G DEB in a tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr): libkestrune1, libkestrune-dev and kestrune.
set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VENDOR "Kestrune")
set(CPACK_PACKAGE_CONTACT "Kestrune developers <kestrune@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "USB caller-ID boxes for host programs")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL lib dev tool)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Dependencies on shared libraries come from dpkg-shlibdeps; the tool finds
# libkestrune.so.1 in this tree, and depends on its package explicitly below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(exact_version "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libkestrune${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIB_DESCRIPTION "USB caller-ID boxes for host programs: shared library
 The classic export table and the modern C API of <kestrune/kestrune.h>:
 events, box commands, the event relay and virtual boxes.")
# A shlibs file, so that packages built against the library depend on it, and
# the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkestrune-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${CPACK_DEBIAN_LIB_PACKAGE_NAME} ${exact_version}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "USB caller-ID boxes for host programs: development files
 The header <kestrune/kestrune.h>, the pkg-config file kestrune.pc and the
 CMake package Kestrune (find_package(Kestrune), target Kestrune::kestrune).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kestrune)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${CPACK_DEBIAN_LIB_PACKAGE_NAME} ${exact_version}, passwd")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "USB caller-ID boxes: command-line tool and service
 kestrune shows the live events of caller-ID boxes, keeps a call log, sends
 commands to the boxes, relays events, and runs the caller-ID service
 (kestrune.service) with its web page, HTTP API and MQTT publisher. A udev
 rule gives the logged-in user and the group kestrune access to the boxes.")
configure_file(debian/conffiles.in ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles @ONLY)
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)

include(CPack)
