#pragma once
// The built UI's files: "/" is index.html, "/assets/..." are files, and any other path that
// names no file is a screen of the single-page app, so it gets index.html too.
#include <filesystem>
#include <string_view>

#include "server/file_answer.h"

namespace tavrin {

struct UiFile : ResolvedFile {
  bool index = false;  // index.html: no caching, carries the page's security policy
  bool hashed = false; // under assets/: the name changes with the content, so it never goes stale
};

// `encodedPath` is the request path without its query.
UiFile resolveUiFile(const std::filesystem::path& uiDir, std::string_view encodedPath);

// index.html with the boot snapshots as a JSON data element (never run as script) placed
// before </head>. `bootJson` must already be safe inside a <script> element.
// `firstPaintHtml` (may be empty) goes into the root element, wrapped by firstPaintElement.
std::string withBootState(std::string html, std::string_view bootJson,
                          const std::string& firstPaintHtml = {});

}  // namespace tavrin
