# SPDX-License-Identifier: Apache-2.0
# Writes OUTPUT, a C++ file that defines FindWebAsset over the files in FILES
# (a ;-list of NAME|PATH[|PATH...]: the page's path, and the file or files,
# joined in order, served there; the content type follows the first file's
# extension). Run with cmake -P at build time.
set(table "")
set(arrays "")
set(index 0)
foreach(entry IN LISTS FILES)
  string(REPLACE "|" ";" parts "${entry}")
  list(POP_FRONT parts name)
  list(GET parts 0 path)
  if(path MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(path MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(path MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  else()
    message(FATAL_ERROR "${path}: no content type for this kind of file")
  endif()
  set(hex "")
  foreach(part IN LISTS parts)
    file(READ "${part}" part_hex HEX)
    string(APPEND hex "${part_hex}")
  endforeach()
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "constexpr char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${name}\", \"${type}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from service/web/ by EmbedFiles.cmake; do not edit.
#include \"service/web/WebAssets.h\"

namespace kestrune::service {
namespace {
${arrays}
constexpr WebAsset kAssets[] = {
${table}};
}  // namespace

const WebAsset* FindWebAsset(std::string_view path) {
  for (const WebAsset& asset : kAssets)
    if (asset.path == path) return &asset;
  return nullptr;
}

}  // namespace kestrune::service
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
