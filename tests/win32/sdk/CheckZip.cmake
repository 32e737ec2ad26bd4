# SPDX-License-Identifier: Apache-2.0
# cmake -DZIP=kestrune-sdk-<version>-win32.zip -P CheckZip.cmake: the SDK zip
# unpacks into one folder that holds every file of the SDK.
string(REGEX REPLACE "\\.zip$" "" folder "${ZIP}")
get_filename_component(folder ${folder} NAME)
set(out ${CMAKE_CURRENT_BINARY_DIR}/sdk-zip-check)
file(REMOVE_RECURSE ${out})
file(MAKE_DIRECTORY ${out})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${out}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ZIP}")
endif()
foreach(file IN ITEMS bin/DllKestrune.dll include/kestrune/kestrune.h include/DllKestrune.h
                      lib/libDllKestrune.dll.a lib/DllKestrune.lib pascal/Kestrune.pas README.md
                      LICENSE.txt THIRD-PARTY-NOTICES.txt)
  if(NOT EXISTS ${out}/${folder}/${file})
    message(FATAL_ERROR "${ZIP} lacks ${folder}/${file}")
  endif()
endforeach()
file(GLOB entries RELATIVE ${out} ${out}/*)
if(NOT entries STREQUAL folder)
  message(FATAL_ERROR "${ZIP} should unpack into ${folder} alone, not: ${entries}")
endif()
file(REMOVE_RECURSE ${out})
