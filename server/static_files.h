#pragma once
// The built UI's files: "/" is index.html, "/assets/..." are files, and any other path that
// names no file is a screen of the single-page app, so it gets index.html too.
#include <filesystem>
#include <string_view>

#include "server/file_answer.h"

namespace tavrin {

struct UiFile : ResolvedFile {
  bool index = false;  // index.html: no caching, carries the page's security policy
};

// `encodedPath` is the request path without its query.
UiFile resolveUiFile(const std::filesystem::path& uiDir, std::string_view encodedPath);

}  // namespace tavrin
