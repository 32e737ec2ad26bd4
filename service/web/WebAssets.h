// SPDX-License-Identifier: Apache-2.0
#pragma once
// The web page's files, compiled into the program (WebAssets.cpp is generated
// from service/web/ by EmbedFiles.cmake).

#include <string_view>

namespace kestrune::service {

struct WebAsset {
  std::string_view path;         // "/", "/app.js", "/style.css"
  std::string_view contentType;
  std::string_view body;
};

// nullptr when no file has that path.
const WebAsset* FindWebAsset(std::string_view path);

}  // namespace kestrune::service
