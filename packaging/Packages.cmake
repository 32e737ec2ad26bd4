# SPDX-License-Identifier: Apache-2.0
# Debian packages (cpack -G DEB in a tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr -DKESTRUNE_DEB_PACKAGES=ON): libkestrune1,
# libkestrune-dev and kestrune, each with its -dbgsym package.
set(KESTRUNE_DEB_MAINTAINER "Kestrune developers <maintainers@kestrune.org>"
    CACHE STRING "The Maintainer of the Debian packages: \"Name <address>\"")
set(deb_packages libkestrune${PROJECT_VERSION_MAJOR} libkestrune-dev kestrune)
set(deb_components ${KESTRUNE_LIB_COMPONENT} ${KESTRUNE_DEV_COMPONENT} ${KESTRUNE_TOOL_COMPONENT})

# Each package's /usr/share/doc/PACKAGE: the machine-readable copyright and the
# changelog, with the maintainer's name as configured.
configure_file(debian/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright @ONLY)
configure_file(debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
  VERBATIM)
add_custom_target(kestrune_deb_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
# The README, compressed as Debian policy asks of documentation, with the tool.
set(deb_readme ${CMAKE_CURRENT_BINARY_DIR}/debian/README.md.gz)
add_custom_command(OUTPUT ${deb_readme}
  COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/README.md ${deb_readme}
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md
  VERBATIM)
add_custom_target(kestrune_deb_readme ALL DEPENDS ${deb_readme})
install(FILES ${deb_readme} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrune
  COMPONENT ${KESTRUNE_TOOL_COMPONENT})
foreach(package component IN ZIP_LISTS deb_packages deb_components)
  install(FILES
      ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright
      ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VENDOR "Kestrune")
set(CPACK_PACKAGE_CONTACT "${KESTRUNE_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRUNE_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL ${deb_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Descriptions below: the summary line, then the body, which CPack indents.
# Stripped programs; their debugging symbols go to PACKAGE-dbgsym.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Dependencies on shared libraries come from dpkg-shlibdeps; the tool finds
# libkestrune.so.1 in this tree, and depends on its package explicitly below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(exact_version "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libkestrune${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIB_DESCRIPTION "USB caller-ID boxes for host programs - shared library
Kestrune reads the events of USB caller-ID boxes (incoming numbers and names,
line states, keys pressed) and sends commands to them.

This package contains the shared library: the classic export table and the
modern C API of <kestrune/kestrune.h>, with events, box commands, the event
relay and virtual boxes.")
# A shlibs file, so that packages built against the library depend on it, and
# ldconfig through its trigger. FinishPackages.cmake takes out the maintainer
# scripts CPack writes to call ldconfig, and completes the -dbgsym packages.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/debian/FinishPackages.cmake)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkestrune-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${CPACK_DEBIAN_LIB_PACKAGE_NAME} ${exact_version}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "USB caller-ID boxes for host programs - development files
Kestrune reads the events of USB caller-ID boxes (incoming numbers and names,
line states, keys pressed) and sends commands to them.

This package contains what programs built against the library need: the
header <kestrune/kestrune.h>, the pkg-config file kestrune.pc and the CMake
package Kestrune (find_package(Kestrune), target Kestrune::kestrune).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kestrune)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS
    "${CPACK_DEBIAN_LIB_PACKAGE_NAME} ${exact_version}, adduser, debconf (>= 0.5) | debconf-2.0")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "USB caller-ID boxes - command-line tool and service
Kestrune reads the events of USB caller-ID boxes (incoming numbers and names,
line states, keys pressed) and sends commands to them.

The kestrune command shows the live events of the boxes, keeps a call log,
sends commands to the boxes, relays events, and runs the caller-ID service
(kestrune.service) with its web page, HTTP API and MQTT publisher. A udev
rule gives the logged-in user and the group kestrune access to the boxes.")
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/conffiles
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/templates
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/config
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)

include(CPack)
