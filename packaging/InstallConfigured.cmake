# SPDX-License-Identifier: Apache-2.0
# Run by cmake --install (and cpack) for files whose text or place depends on
# the prefix of that install rather than the one the tree was configured with:
# configures TEMPLATE into STAGING_DIR and installs it into DESTINATION
# (relative to the prefix, or absolute; file(INSTALL) adds DESTDIR). The
# template may use @CMAKE_INSTALL_PREFIX@, @KESTRUNE_FULL_BINDIR@,
# @KESTRUNE_FULL_SYSCONFDIR@, @KESTRUNE_CONFIG_FILE@, @pc_LIBDIR@ and
# @pc_INCLUDEDIR@, and whatever the caller set. A DESTINATION that starts with
# SYSCONFDIR/ lies in the configuration folder.
function(kestrune_full_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# PREFIX/etc, and /etc for the prefix /usr, as GNUInstallDirs has it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KESTRUNE_FULL_SYSCONFDIR /etc)
else()
  set(KESTRUNE_FULL_SYSCONFDIR "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(KESTRUNE_CONFIG_FILE "${KESTRUNE_FULL_SYSCONFDIR}/kestrune/kestrune.toml")
kestrune_full_path(KESTRUNE_FULL_BINDIR "${KESTRUNE_INSTALL_BINDIR}")
# pkg-config's folders, relative to its ${prefix} where they lie under it.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${KESTRUNE_INSTALL_${dir}}")
    set(pc_${dir} "${KESTRUNE_INSTALL_${dir}}")
  else()
    set(pc_${dir} "\${prefix}/${KESTRUNE_INSTALL_${dir}}")
  endif()
endforeach()

string(REGEX REPLACE "^SYSCONFDIR/" "${KESTRUNE_FULL_SYSCONFDIR}/" destination "${DESTINATION}")
kestrune_full_path(destination "${destination}")
get_filename_component(name "${TEMPLATE}" NAME)
string(REGEX REPLACE "\\.in$" "" name "${name}")
configure_file("${TEMPLATE}" "${STAGING_DIR}/${name}" @ONLY)
file(INSTALL "${STAGING_DIR}/${name}" DESTINATION "${destination}")
