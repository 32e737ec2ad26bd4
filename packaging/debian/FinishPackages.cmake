# SPDX-License-Identifier: Apache-2.0
# Run by cpack after packing (CPACK_POST_BUILD_SCRIPTS), on what CPack's DEB
# generator leaves for Debian's tools to do. Each package is taken apart with
# dpkg-deb, mended and put back together:
# - the library runs ldconfig through its trigger, so the postinst and postrm
#   that CPack adds to call ldconfig (and nothing else) are taken out;
# - a -dbgsym package gets its md5sums with paths inside the package (CPack
#   writes its own build folder's) and, as debhelper makes it, its
#   documentation folder as a link to that of the package it belongs to.
function(repack package)
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/finishing")
  file(REMOVE_RECURSE "${tree}")
  if(name MATCHES "^${CPACK_DEBIAN_LIB_PACKAGE_NAME}_.*\\.deb$")
    execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    foreach(script postinst postrm)
      file(READ "${tree}/DEBIAN/${script}" text)
      string(REGEX REPLACE "#[^\n]*|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|fi|ldconfig|[ \t\n]" ""
             rest "${text}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${name}: ${script} does more than call ldconfig:\n${text}")
      endif()
      file(REMOVE "${tree}/DEBIAN/${script}")
    endforeach()
    repack("${package}")
  elseif(name MATCHES "^(.+)-dbgsym_.*\\.ddeb$")
    set(owner ${CMAKE_MATCH_1})
    execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK ${owner} "${tree}/usr/share/doc/${owner}-dbgsym" SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
      if(IS_SYMLINK "${tree}/${file}")
        continue()
      endif()
      file(MD5 "${tree}/${file}" sum)
      string(APPEND sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
    repack("${package}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
